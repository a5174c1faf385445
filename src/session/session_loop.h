// The main context of a run that shows no window (the terminal, and later a session without a view): a GLib
// main loop on the thread that runs it, a queue of work that any thread hands to it, delayed work, and the
// message channel that package installers and later starts of the installer post to.
//
// Threads. Run, Quit, PostAfter and OpenChannel belong to the loop's thread; Post to any thread. Work that
// is still queued when the loop goes is dropped, never run.
#pragma once

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window_message.h"

class SessionLoop {
  public:
    // A main context of its own, this thread's default while the loop lives.
    SessionLoop();
    ~SessionLoop();
    SessionLoop(const SessionLoop&) = delete;
    SessionLoop& operator=(const SessionLoop&) = delete;

    GMainContext* Context() const { return context_; }
    void Run();
    void Quit();

    // Runs work on the loop's thread later, in the order posted. Any thread.
    void Post(std::function<void()> work);
    // Runs work on the loop's thread once the delay has passed.
    void PostAfter(std::chrono::milliseconds delay, std::function<void()> work);

    // Opens the channel that answers to the window class: each message is handed to onMessage on the
    // loop's thread. False (one log line) when no channel could be made.
    bool OpenChannel(const std::string& className, std::function<void(const WindowMessage&)> onMessage);
    // The channel's handle for package installers and later starts; 0 before OpenChannel.
    std::uint32_t Handle() const;

  private:
    struct Shared;
    static gboolean RunQueued(gpointer shared);

    GMainContext* context_;
    GMainLoop* loop_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<WindowMessageChannel> channel_;
};
