// A window handle that other processes can post messages to: a Unix datagram socket in the abstract
// namespace, named after a 32-bit handle, whose datagrams carry the format of include/kiv_window_message.h.
// Only senders of the same user as this process, or root, are heard (the kernel's peer credentials).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/safe_file.h"

struct WindowMessage {
    std::uint32_t message = 0;
    std::uint64_t wParam = 0;
    std::int64_t lParam = 0;
    std::vector<std::uint8_t> data;
};

// The question that every channel answers itself, without handing it on: which kind of window it
// belongs to. The asker sends the query from a bound socket of its own; the answer goes back there with
// the window's class name (UTF-8) as its data, empty for a channel of no window class.
inline constexpr std::uint32_t kWindowClassQuery = 0x7F4B0001;
inline constexpr std::uint32_t kWindowClassAnswer = 0x7F4B0002;

// Asks the channel of window for its window's class name. Nothing when no channel has that handle (its
// window is gone), when the answer comes from another user than this process's or root, or when none
// came within bound (the window's thread is stuck). Waits at most bound.
std::optional<std::string> AskWindowClass(std::uint32_t window, std::chrono::milliseconds bound);

class WindowMessageChannel {
  public:
    using Callback = std::function<void(const WindowMessage&)>;
    // Datagrams that one ReceiveOne reads at most, dropped ones included; also the messages the channel's
    // thread hands on between two looks at its stop request. A flood cannot hold the reader for longer.
    static constexpr int kDatagramsPerTurn = 16;
    // A sender that is refused (another user) is logged at most once in this time, with the count of its
    // datagrams dropped since its last line; the rest is logged when the channel ends.
    static constexpr std::chrono::seconds kRefusedLogInterval{30};

    // Binds a fresh handle. With a callback, a thread of the channel receives the messages and calls it
    // for each one, in arrival order; without one, the owner watches Fd() (for example from a GLib main
    // loop) and drains the messages with ReceiveOne(). A channel that could not be set up is not open
    // (one log line says why).
    // The callback runs on the channel's thread; it must not throw nor destroy the channel.
    // className is what the channel answers to kWindowClassQuery: the class of the window it belongs to.
    explicit WindowMessageChannel(Callback onMessage = nullptr, std::string className = {});
    // Stops and joins the receiving thread; the handle is free again afterwards.
    ~WindowMessageChannel();
    WindowMessageChannel(const WindowMessageChannel&) = delete;
    WindowMessageChannel& operator=(const WindowMessageChannel&) = delete;

    bool IsOpen() const { return fd_.valid(); }
    // The window handle to pass on as " /KIVWIN=%X": between 1 and 0x7FFFFFFF, so that it also reads the
    // same as a signed decimal; 0 when the channel is not open.
    std::uint32_t Handle() const { return handle_; }
    // The non-blocking socket; readable when a datagram waits.
    int Fd() const { return fd_.get(); }
    // The next accepted message without waiting; nothing when no datagram waits, or when this call has
    // already read kDatagramsPerTurn datagrams and dropped them all (the socket then stays readable: the
    // owner returns to its loop and calls again). Malformed datagrams are dropped with one log line each;
    // those of another user are dropped and logged per sender at most once per kRefusedLogInterval. Only
    // for a channel without a callback: the channel's own thread is the only reader otherwise.
    std::optional<WindowMessage> ReceiveOne();

  private:
    // What was dropped of one refusing sender since its last log line.
    struct RefusedSender {
        std::chrono::steady_clock::time_point lastLine{};
        bool logged = false;
        std::uint64_t dropped = 0;
        pid_t lastPid = 0;
    };

    void ReceiveLoop();
    void NoteRefused(uid_t uid, pid_t pid);
    void AnswerClassQuery(const sockaddr_un& asker, socklen_t size);
    void LogRefused(uid_t uid, RefusedSender& sender);

    UniqueFd fd_;
    UniqueFd wakeFd_;  // eventfd that tells the receiving thread to end
    std::uint32_t handle_ = 0;
    Callback onMessage_;
    std::string className_;
    std::vector<std::uint8_t> buffer_;  // one datagram, reused
    // Keyed by user id; touched only by the one reader, and by the destructor after it.
    std::map<uid_t, RefusedSender> refused_;
    std::thread receiver_;
};
