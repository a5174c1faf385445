// A window handle that other processes can post messages to: a Unix datagram socket in the abstract
// namespace, named after a 32-bit handle, whose datagrams carry the format of include/kiv_window_message.h.
// Only senders of the same user as this process, or root, are heard (the kernel's peer credentials).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

struct WindowMessage {
    std::uint32_t message = 0;
    std::uint64_t wParam = 0;
    std::int64_t lParam = 0;
    std::vector<std::uint8_t> data;
};

class WindowMessageChannel {
  public:
    using Callback = std::function<void(const WindowMessage&)>;

    // Binds a fresh handle. With a callback, a thread of the channel receives the messages and calls it
    // for each one, in arrival order; without one, the owner watches Fd() (for example from a GLib main
    // loop) and drains the messages with ReceiveOne(). A channel that could not be set up is not open
    // (one log line says why).
    // The callback runs on the channel's thread; it must not throw nor destroy the channel.
    explicit WindowMessageChannel(Callback onMessage = nullptr);
    // Stops and joins the receiving thread; the handle is free again afterwards.
    ~WindowMessageChannel();
    WindowMessageChannel(const WindowMessageChannel&) = delete;
    WindowMessageChannel& operator=(const WindowMessageChannel&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // The window handle to pass on as " /KIVWIN=%X": between 1 and 0x7FFFFFFF, so that it also reads the
    // same as a signed decimal; 0 when the channel is not open.
    std::uint32_t Handle() const { return handle_; }
    // The non-blocking socket; readable when a datagram waits.
    int Fd() const { return fd_; }
    // The next accepted message without waiting; nothing when no datagram waits. Datagrams that are
    // malformed or come from another user are dropped on the way (one log line each). Only for a channel
    // without a callback: the channel's own thread is the only reader otherwise.
    std::optional<WindowMessage> ReceiveOne();

  private:
    void ReceiveLoop();

    int fd_ = -1;
    int wakeFd_ = -1;  // eventfd that tells the receiving thread to end
    std::uint32_t handle_ = 0;
    Callback onMessage_;
    std::vector<std::uint8_t> buffer_;  // one datagram, reused
    std::thread receiver_;
};
