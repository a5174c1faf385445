// Work and messages from other threads and from another process reach the user-interface thread in the
// order they were handed over.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "kiv_window_message.h"
#include "skin_test_support.h"

// Handed to posix_spawn below, so the child process gets this process's environment.
extern char** environ;

namespace {

// kFromChild equals the message number that message_sender posts, so the child's messages can be
// told apart from the workers'.
constexpr std::uint32_t kFromWorker = 0x8064;
constexpr std::uint32_t kFromChild = 0x8100;

// Each test gets one window built from a one-label skin. Its handler asserts it runs on the thread
// that ran SetUp and answers wParam + 1000, and the send checks below rely on that answer.
class MessagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        skin_.ui().SetResourceZip(
            MakeZip({{"test.xml", SkinText(R"(<Label name="lbl_text" pos="0,0,10,10"/>)")}}));
        ASSERT_TRUE(window_.Create(skin_.ui(), {}));
        // The thread id is recorded before the handler is installed, since the handler compares
        // against it.
        uiThread_ = std::this_thread::get_id();
        window_.onMessage = [this](const WindowMessage& message, std::int64_t& result) {
            EXPECT_EQ(std::this_thread::get_id(), uiThread_);
            result = static_cast<std::int64_t>(message.wParam) + 1000;
            return true;
        };
    }

    HeadlessSkin skin_;
    RecordingWindow window_{u"test_window", u"test.xml"};
    std::thread::id uiThread_;
};

// Each worker cycles on i % 3: a posted message, posted work, then a blocking send. The value w *
// kEach + i encodes both worker and index. For example, worker 2 at i = 5 sends 405, and 405 / 200
// = 2 and 405 % 200 = 5 recover them below.
TEST_F(MessagesTest, PostsWorkAndSendsFromWorkersKeepEachWorkersOrder) {
    constexpr int kWorkers = 3;
    constexpr int kEach = 200;
    std::vector<std::vector<int>> seen(kWorkers);  // touched on the user-interface thread only
    std::atomic<int> sendAnswersWrong{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i) {
                const int value = w * kEach + i;
                switch (i % 3) {
                    case 0:
                        EXPECT_TRUE(
                            window_.PostWindowMessage(kFromWorker, static_cast<std::uint64_t>(value)));
                        break;
                    case 1:
                        skin_.ui().PostToUiThread(
                            [&, w, i] { seen[static_cast<std::size_t>(w)].push_back(i); });
                        break;
                    default:
                        // A send from a worker blocks until the user-interface thread has run the
                        // handler, and it returns the handler's result.
                        if (window_.SendWindowMessage(kFromWorker, static_cast<std::uint64_t>(value)) !=
                            value + 1000) {
                            ++sendAnswersWrong;
                        }
                        break;
                }
            }
            // Waits until everything before it ran.
            EXPECT_TRUE(
                skin_.ui().RunOnUiThread([&, w] { seen[static_cast<std::size_t>(w)].push_back(kEach); }));
        });
    }
    // The workers are joined on a separate thread because they block in sends and RunOnUiThread
    // until this thread's loop runs. Joining them here would stop that loop. The flag is posted
    // only after every worker has returned, so all their work has already run by then.
    std::atomic<int> finished{0};
    std::thread joiner([&] {
        for (auto& worker : workers) {
            worker.join();
        }
        skin_.ui().PostToUiThread([&] { finished = 1; });
    });
    ASSERT_TRUE(skin_.driver().RunUntil([&] { return finished.load() == 1; }));
    joiner.join();
    EXPECT_EQ(sendAnswersWrong.load(), 0);

    // Each worker's messages and work interleave in the order that worker handed them over.
    std::vector<std::vector<int>> order(kWorkers);
    // Posted and sent messages are both recorded by HandleMessage, so value / kEach picks the
    // worker and value % kEach the index.
    for (const auto& message : window_.messages) {
        const int value = static_cast<int>(message.wParam);
        order[static_cast<std::size_t>(value / kEach)].push_back(value % kEach);
    }
    // Indices 0..199 are replayed: those with i % 3 == 1 must appear in the work list and the rest
    // in the message list, each list in increasing order. That is 67 work items plus the final
    // marker and 133 messages, which is 201 in all, matching the size check.
    for (int w = 0; w < kWorkers; ++w) {
        std::vector<int> merged;
        std::size_t m = 0;
        std::size_t s = 0;
        const auto& fromMessages = order[static_cast<std::size_t>(w)];
        const auto& fromWork = seen[static_cast<std::size_t>(w)];
        ASSERT_EQ(fromMessages.size() + fromWork.size(), static_cast<std::size_t>(kEach + 1));
        for (int i = 0; i < kEach; ++i) {
            const auto& list = i % 3 == 1 ? fromWork : fromMessages;
            std::size_t& at = i % 3 == 1 ? s : m;
            ASSERT_LT(at, list.size());
            EXPECT_EQ(list[at], i) << "worker " << w;
            ++at;
        }
        // The last work entry must be the RunOnUiThread marker, which shows it ran after all of
        // that worker's earlier work.
        EXPECT_EQ(fromWork.back(), kEach);
    }
}

// A send on the user-interface thread calls the handler directly and records the message once. In
// the nested case, wParam 0 sends wParam 1, which answers 40, and adding 1 gives 41.
TEST_F(MessagesTest, ASendFromTheUserInterfaceThreadRunsAtOnce) {
    EXPECT_EQ(window_.SendWindowMessage(kFromWorker, 5), 1005);
    ASSERT_EQ(window_.messages.size(), 1u);
    // A handler that sends to itself does not wait for itself either.
    window_.onMessage = [this](const WindowMessage& message, std::int64_t& result) {
        result = message.wParam == 0 ? window_.SendWindowMessage(kFromWorker, 1) + 1 : 40;
        return true;
    };
    EXPECT_EQ(window_.SendWindowMessage(kFromWorker, 0), 41);
}

// The post is queued before Destroy, and Settle then runs the queue. The message is dropped rather
// than handled, and later posts or sends to the old handle fail or answer 0.
TEST_F(MessagesTest, MessagesToAWindowThatIsGoneAreDropped) {
    EXPECT_TRUE(window_.PostWindowMessage(kFromWorker, 1));
    const std::uint32_t handle = window_.Handle();
    window_.Destroy();
    skin_.driver().Settle();
    EXPECT_TRUE(window_.messages.empty());
    EXPECT_FALSE(skin_.ui().PostToWindow(handle, kFromWorker, 2, 0));
    EXPECT_EQ(window_.SendWindowMessage(kFromWorker, 3), 0);
}

// A bare SkinUi is used with no driver, so nothing runs its loop. The worker blocks in
// RunOnUiThread, and destroying the framework must discard the queued work and return false to the
// worker.
TEST(FrameworkEnd, DropsQueuedWorkAndReleasesItsWaiter) {
    auto ui = std::make_unique<SkinUi>(std::make_unique<HeadlessBackend>());
    SkinUi* framework = ui.get();
    std::atomic<bool> ran{false};
    std::atomic<int> answered{-1};
    std::thread worker([&] { answered = framework->RunOnUiThread([&] { ran = true; }) ? 1 : 0; });
    // The work is queued once the loop has something to dispatch; the loop never runs it.
    while (!g_main_context_pending(framework->Context())) {
        std::this_thread::yield();
    }
    // Destroys the framework on this thread while the worker is still waiting for its work to run.
    ui.reset();
    worker.join();
    EXPECT_EQ(answered.load(), 0);
    EXPECT_FALSE(ran.load());
}

// The handle is printed in hex for message_sender, which reads it with kiv_wm_parse_handle.
// Sixteen bytes hold the eight hex digits of a 32-bit handle plus the terminator.
TEST_F(MessagesTest, AnotherProcessPostsThroughTheWindowsHandleInOrder) {
    constexpr int kCount = 300;
    char handle[16];
    std::snprintf(handle, sizeof(handle), "%X", window_.Handle());
    const std::string count = std::to_string(kCount);
    char* argv[] = {const_cast<char*>(KIV_MESSAGE_SENDER), handle, const_cast<char*>(count.c_str()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, KIV_MESSAGE_SENDER, nullptr, nullptr, argv, environ), 0);

    // The copy-data post, the child's last act, arrives as message 0x004A. Waiting for it means
    // every earlier post has been dispatched too.
    ASSERT_TRUE(skin_.driver().RunUntil(
        [&] { return !window_.messages.empty() && window_.messages.back().message == 0x004A; }));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // kCount numbered posts arrive first, then one copy-data message whose lParam and bytes are
    // those passed to kiv_wm_post_copy_data.
    ASSERT_EQ(window_.messages.size(), static_cast<std::size_t>(kCount + 1));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(window_.messages[static_cast<std::size_t>(i)].message, kFromChild);
        EXPECT_EQ(window_.messages[static_cast<std::size_t>(i)].wParam, static_cast<std::uint64_t>(i));
    }
    const WindowMessage& last = window_.messages.back();
    EXPECT_EQ(last.lParam, 7);
    EXPECT_EQ(last.data, (std::vector<std::uint8_t>{'d', 0, 'o', 0, 'n', 0, 'e', 0}));
}

// Every handler returns false, so the framework's own handling of the activate message applies.
// The question is owned by main. The OnModal callback runs once the question's modal loop has
// started.
TEST(ActivateMessageTest, AnotherStartBringsTheWindowAndTheQuestionItWaitsForToTheFront) {
    HeadlessSkin skin;
    skin.ui().SetResourceZip(
        MakeZip({{"test.xml", SkinText(R"(<Label name="lbl_text" pos="0,0,10,10"/>)")}}));
    RecordingWindow main{u"main", u"test.xml"};
    RecordingWindow other{u"other", u"test.xml"};
    RecordingWindow question{u"question", u"test.xml"};
    for (RecordingWindow* window : {&main, &other, &question}) {
        window->onMessage = [](const WindowMessage&, std::int64_t&) { return false; };
    }
    ASSERT_TRUE(main.Create(skin.ui(), {}));
    ASSERT_TRUE(other.Create(skin.ui(), {}));
    ASSERT_TRUE(question.Create(skin.ui(), {.owner = &main, .title = u"", .style = 0, .bounds = {}}));

    std::vector<HeadlessWindow*> order;
    bool questionHasFocus = false;
    skin.driver().OnModal([&](SkinWindow& box) {
        // The main window went to the tray and another window covers the question.
        main.ShowWindow(false);
        other.ShowWindow(true);
        ASSERT_EQ(kiv_wm_post(main.Handle(), kSkinMessageActivate, 0, 0, nullptr, 0), 0);
        ASSERT_TRUE(skin.driver().RunUntil([&] { return main.IsWindowVisible(); }));
        order = skin.backend().ZOrder();
        questionHasFocus = skin.driver().NativeOf(question)->HasFocus();
        box.Close(5);
    });
    EXPECT_EQ(question.ShowModal(), 5);

    // The last entry of ZOrder is the top window. The question must sit on top with the focus and
    // its owner just below it, both above "other".
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(&order[order.size() - 1]->Window(), &question);
    EXPECT_TRUE(questionHasFocus);
    EXPECT_EQ(&order[order.size() - 2]->Window(), &main);
}

#ifndef NDEBUG
// The "threadsafe" death-test style runs the death statement in a freshly started copy of the test
// binary. The off-thread check exists only in builds without NDEBUG.
TEST_F(MessagesTest, ADebugBuildAbortsWhenAControlIsTouchedOffTheUserInterfaceThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Control* label = window_.FindControl(u"lbl_text");
    EXPECT_DEATH(std::thread([label] { label->SetText(u"from a worker"); }).join(),
                 "skin: control \"lbl_text\" used off the user-interface thread");
}
#endif

}  // namespace

namespace {

// The 50 ms work runs before the 200 ms work even though it was posted second. Work posted with
// delay 0 from inside a running item runs after that item, so the order is 1, 2, 3.
TEST_F(MessagesTest, DelayedWorkRunsAfterItsDelayInTheOrderOfItsDelaysAndNotAfterTheEnd) {
    std::vector<int> ran;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration firstAfter{};
    skin_.ui().PostToUiThreadAfter(std::chrono::milliseconds(200), [&] {
        ran.push_back(2);
        // Work may post more delayed work from inside its own run.
        skin_.ui().PostToUiThreadAfter(std::chrono::milliseconds(0), [&] { ran.push_back(3); });
    });
    skin_.ui().PostToUiThreadAfter(std::chrono::milliseconds(50), [&] {
        firstAfter = std::chrono::steady_clock::now() - start;
        ran.push_back(1);
    });
    ASSERT_TRUE(skin_.driver().RunUntil([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_GE(firstAfter, std::chrono::milliseconds(50));

    // Work still waiting when the framework ends never runs.
    bool late = false;
    {
        // Nothing runs this framework's loop before it is destroyed at the end of the scope, so
        // its delay-0 work must be discarded.
        HeadlessSkin other;
        other.ui().PostToUiThreadAfter(std::chrono::milliseconds(0), [&] { late = true; });
    }
    EXPECT_FALSE(late);
}

}  // namespace
