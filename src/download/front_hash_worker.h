// Runs a FrontHasher on a thread of its own while a download fills the file. The hash is the longest
// part of a fast download whose MD5 is checked, so it must never stand still while there are bytes to
// hash: the thread hashes as long as the complete front is ahead, looks again at once when woken (a
// piece has ended) and otherwise after a few milliseconds (the front also moves inside a piece), and
// goes on while the finished file is flushed, cut and renamed. Neither the records' flushes nor the
// hand-out of work ever wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "download/sized_thread.h"

class FrontHasher;

class FrontHashWorker {
  public:
    static constexpr std::size_t kThreadStack = 256u << 10;
    // How long the thread waits for the front when it has caught up and nobody wakes it.
    static constexpr std::chrono::milliseconds kFrontPoll{5};

    FrontHashWorker() = default;
    // Stops a running thread.
    ~FrontHashWorker();
    FrontHashWorker(const FrontHashWorker&) = delete;
    FrontHashWorker& operator=(const FrontHashWorker&) = delete;

    // Hashes with hasher towards front() (where the complete front stands now, asked on the thread) until
    // stopped or told the final front. The hasher is the thread's until Stop or WaitForEnd returns.
    // False when a thread runs already or none can be made.
    bool Start(FrontHasher& hasher, std::function<std::int64_t()> front);
    // The front may have moved: look now rather than at the next poll. Cheap; call it from any thread.
    void Wake();
    // Every byte below end is in place: hash up to it and end. Does not wait.
    void FinishAt(std::int64_t end);
    // Waits until the thread has ended (after FinishAt: the hasher has reached the end, or failed).
    void WaitForEnd();
    // Ends the thread after the slice it is hashing, and waits for it.
    void Stop();

  private:
    void Run();

    SizedThread thread_;
    FrontHasher* hasher_ = nullptr;
    std::function<std::int64_t()> front_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool woken_ = false;
    bool stop_ = false;
    std::int64_t finalFront_ = -1;  // -1 until FinishAt
};
