// A view of the install session for its tests: it records what the session tells it, and the test's
// thread is its main context, answering each question with the next of its answers.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "session/install_session.h"

// A view that records what the session tells it; the test's thread is its main context and answers each
// question with the next of its answers.
class RecordingView final : public SessionView {
  public:
    void OnMainContext(std::function<void()> work) override {
        std::lock_guard guard(lock_);
        queued_.push_back(std::move(work));
    }
    void OnMainContextAfter(std::chrono::milliseconds delay, std::function<void()> work) override {
        std::lock_guard guard(lock_);
        delayed_.emplace_back(std::chrono::steady_clock::now() + delay, std::move(work));
    }
    void Ask(const SessionQuestion& question, std::function<void(Answer)> reply) override {
        questions.push_back(question);
        const Answer answer = answers.empty() ? Answer::kClosed : answers.front();
        if (!answers.empty()) {
            answers.pop_front();
        }
        reply(answer);
    }
    void PickFolder(const std::u16string& start, std::function<void(std::u16string)> reply) override {
        pickerStarts.push_back(start);
        std::u16string folder;
        if (!folders.empty()) {
            folder = folders.front();
            folders.pop_front();
        }
        reply(folder);
    }
    // A new session shows from its first state on.
    void ForgetState() { last_ = {}; }
    // Records the state's changes as the events a view would draw.
    void StateChanged(const SessionState& state) override {
        if (state.page != last_.page) {
            pages.push_back(state.page);
            if (state.page == KivPage::kFailure) {
                ++failurePages;
            } else if (state.page == KivPage::kFinish) {
                ++succeeded;
            }
        }
        if (state.installFolder != last_.installFolder) {
            shownFolders.push_back(state.installFolder);
        }
        if (state.installClick == InstallClick::kIdle && last_.installClick != InstallClick::kIdle) {
            flowEnds.push_back(state.page != KivPage::kStart);
        }
        startUpEnded = state.startUpEnds;
        offer = state.companionOffer;
        last_ = state;
    }
    void LoadBanner(const std::u16string&) override {}
    void BannerReady() override {}
    void Hide() override { ++hidden; }
    void Reveal() override {}
    void EndRun() override {
        std::lock_guard guard(lock_);
        ++endRuns;
    }

    // Runs what was queued for the main context, until the deadline when the queue stays empty.
    bool RunQueued(std::chrono::seconds bound = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            std::deque<std::function<void()>> work;
            {
                std::lock_guard guard(lock_);
                work.swap(queued_);
                const auto now = std::chrono::steady_clock::now();
                for (auto each = delayed_.begin(); each != delayed_.end();) {
                    if (each->first <= now) {
                        work.push_back(std::move(each->second));
                        each = delayed_.erase(each);
                    } else {
                        ++each;
                    }
                }
            }
            if (!work.empty()) {
                for (auto& each : work) {
                    each();
                }
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Runs the main context's work until the condition holds or the deadline passes.
    bool RunUntil(const std::function<bool()>& condition,
                  std::chrono::seconds bound = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            RunQueued(std::chrono::seconds(1));
        }
        return true;
    }
    bool NothingQueued() {
        std::lock_guard guard(lock_);
        return queued_.empty() && delayed_.empty();
    }
    int EndRuns() {
        std::lock_guard guard(lock_);
        return endRuns;
    }

    std::deque<Answer> answers;
    std::vector<SessionQuestion> questions;
    std::deque<std::u16string> folders;  // the picker's answers; none left: cancelled
    std::vector<std::u16string> pickerStarts;
    std::vector<std::u16string> shownFolders;
    std::vector<KivPage> pages;
    std::vector<bool> flowEnds;
    int startUpEnded = 0;
    std::u16string offer;
    int hidden = 0;
    int failurePages = 0;
    std::atomic<int> succeeded{0};

  private:
    SessionState last_;
    std::mutex lock_;
    std::deque<std::function<void()>> queued_;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> delayed_;
    int endRuns = 0;
};
