/*
 * Sets up and runs the window message channel. The constructor binds a non-blocking Unix datagram
 * socket, with SO_PASSCRED set, to the abstract address of a random handle; given a callback, it
 * also starts a thread whose ReceiveLoop polls the socket together with an eventfd. ReceiveOne is
 * the single reading path, used either by that thread or by the owner: it reads up to
 * kDatagramsPerTurn datagrams, drops those without credentials, from other users or malformed,
 * answers class queries itself, and returns the first ordinary message. NoteRefused keeps per-uid
 * drop counts in refused_ so that log lines stay sparse, and the destructor wakes and joins the
 * thread before logging whatever is still uncounted. AskWindowClass is the asking side of the
 * class query.
 */
#include "platform/window_message.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/log.h"
#include "foundation/threads.h"
#include "kiv_window_message.h"

namespace {

// A random handle may already be taken, so up to 64 are drawn; any bind error other than
// EADDRINUSE stops the attempts at once.
constexpr int kBindAttempts = 64;
// Room in the control buffer for 16 passed descriptors; if more arrive, the control data does not
// fit, MSG_CTRUNC is set and ReceiveOne drops the datagram as malformed.
constexpr std::size_t kMaxPassedDescriptors = 16;
// Refusing senders tracked one by one; any more share one record, so that the table stays small.
constexpr std::size_t kRefusedSendersTracked = 64;
// The shared key for refused senders beyond the tracked ones; LogRefused prints it as uid -1.
constexpr uid_t kOtherRefusedSenders = static_cast<uid_t>(-1);

std::uint32_t RandomHandle() {
    std::uint32_t value = 0;
    // When getrandom cannot supply four bytes, the pid and thread id are mixed instead. The result
    // is then mapped into range: 0x7FFFFFFF gives 1, and 0xFFFFFFFF gives 1 + 1 = 2.
    if (::getrandom(&value, sizeof(value), 0) != static_cast<ssize_t>(sizeof(value))) {
        value = static_cast<std::uint32_t>(::getpid()) * 2654435761u ^
                static_cast<std::uint32_t>(CurrentThreadId());
    }
    // 1 .. 0x7FFFFFFF: never 0 (no window) and the same when a peer prints it as a signed number.
    return value % 0x7FFFFFFFu + 1u;
}

// Closes descriptors that a sender passed along with its datagram: the window never wants them.
void CloseReceivedDescriptors(msghdr& header) {
    // Only SCM_RIGHTS parts carry descriptors; their count is the part's length minus an empty
    // header's, divided by sizeof(int), so a part of length CMSG_LEN(8) holds two.
    for (cmsghdr* part = CMSG_FIRSTHDR(&header); part != nullptr; part = CMSG_NXTHDR(&header, part)) {
        if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS) {
            continue;
        }
        const std::size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(part) + i * sizeof(int), sizeof(int));
            ::close(fd);
        }
    }
}

// Returns the first SCM_CREDENTIALS part that is large enough for a ucred. Both receiving sockets
// set SO_PASSCRED, so a datagram without one is dropped by the caller.
std::optional<ucred> SenderOf(msghdr& header) {
    for (cmsghdr* part = CMSG_FIRSTHDR(&header); part != nullptr; part = CMSG_NXTHDR(&header, part)) {
        if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SCM_CREDENTIALS &&
            part->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred sender{};
            std::memcpy(&sender, CMSG_DATA(part), sizeof(sender));
            return sender;
        }
    }
    return std::nullopt;
}

// One datagram read without waiting, with its sender's address and credentials; any descriptors passed
// with it are closed at once (nothing here takes them). size < 0 with errno set when none was read.
struct ReceivedDatagram {
    ssize_t size = -1;
    sockaddr_un from{};
    socklen_t fromSize = 0;
    int flags = 0;
    std::optional<ucred> sender;
};

ReceivedDatagram ReceiveDatagram(int fd, std::vector<std::uint8_t>& buffer) {
    // Sized for one credentials part and up to kMaxPassedDescriptors descriptors; alignas lets the
    // CMSG macros read it as cmsghdr.
    alignas(cmsghdr) unsigned char
        control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * kMaxPassedDescriptors)];
    ReceivedDatagram received;
    iovec part{buffer.data(), buffer.size()};
    msghdr header{};
    header.msg_name = &received.from;
    header.msg_namelen = sizeof(received.from);
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    // MSG_DONTWAIT makes this read non-blocking whatever the socket's own flags are;
    // MSG_CMSG_CLOEXEC marks received descriptors close-on-exec before they are closed below.
    received.size = ::recvmsg(fd, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (received.size < 0) {
        return received;
    }
    // Closed before anything else is looked at, so that no path, a dropped datagram included,
    // leaves a passed descriptor open.
    CloseReceivedDescriptors(header);
    received.fromSize = header.msg_namelen;
    received.flags = header.msg_flags;
    received.sender = SenderOf(header);
    return received;
}

}  // namespace

WindowMessageChannel::WindowMessageChannel(Callback onMessage, std::string className)
    : onMessage_(std::move(onMessage)), className_(std::move(className)) {
    // Held in a local UniqueFd until setup is complete: every early return leaves fd_ invalid, so
    // IsOpen() is false, and the socket is closed along with channel.
    UniqueFd channel(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int fd = channel.get();
    if (fd < 0) {
        LogError("window message socket failed! err=[%d]", errno);
        return;
    }
    std::uint32_t handle = 0;
    for (int attempt = 0; attempt < kBindAttempts && handle == 0; ++attempt) {
        const std::uint32_t candidate = RandomHandle();
        sockaddr_un address{};
        const socklen_t size = kiv_wm_address(candidate, &address);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) {
            handle = candidate;
        } else if (errno != EADDRINUSE) {
            break;
        }
    }
    const int on = 1;
    // SO_PASSCRED makes the kernel attach each sender's credentials, which ReceiveOne's user check
    // relies on. After 64 EADDRINUSE failures, handle is still 0 and errno is EADDRINUSE.
    if (handle == 0 || ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
        LogError("window message bind failed! err=[%d]", errno);
        return;
    }
    // Only the receiving thread waits on the eventfd, so a channel without a callback needs none.
    if (onMessage_) {
        wakeFd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wakeFd_.valid()) {
            LogError("window message eventfd failed! err=[%d]", errno);
            return;
        }
    }
    // fd_ and handle_ are set before the thread starts, because ReceiveLoop and ReceiveOne read
    // them.
    fd_ = std::move(channel);
    handle_ = handle;
    if (onMessage_) {
        // The thread is started while quiet is alive; ItsThreadLeavesTheStopSignalsAlone checks
        // how the stop signals fare.
        const HelperThreadSignals quiet;
        receiver_ = StartThread([this] { ReceiveLoop(); });
    }
}

WindowMessageChannel::~WindowMessageChannel() {
    // joinable only when a thread was started. One write to the eventfd makes its poll return; the
    // write is retried on EINTR so the thread is surely woken before join.
    if (receiver_.joinable()) {
        const std::uint64_t one = 1;
        while (::write(wakeFd_.get(), &one, sizeof(one)) < 0 && errno == EINTR) {
        }
        receiver_.join();
    }
    // After the join no other thread touches refused_; each sender with drops since its last line
    // gets one final line.
    for (auto& [uid, sender] : refused_) {
        if (sender.dropped > 0) {
            LogRefused(uid, sender);
        }
    }
}

std::optional<WindowMessage> WindowMessageChannel::ReceiveOne() {
    if (!fd_.valid()) {
        return std::nullopt;
    }
    // One byte more than the largest valid datagram, so that a longer one shows as truncated.
    buffer_.resize(KIV_WM_MAX_DATAGRAM + 1);
    // Dropped datagrams count toward the turn as well, so 16 refused datagrams end the call with
    // nothing even though the socket may still be readable.
    for (int turn = 0; turn < kDatagramsPerTurn; ++turn) {
        const ReceivedDatagram received = ReceiveDatagram(fd_.get(), buffer_);
        const ssize_t size = received.size;
        if (size < 0) {
            if (errno == EINTR) {
                // An interrupted read does not use up a slot of the turn.
                --turn;
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                LogWarn("window message receive failed! err=[%d]", errno);
            }
            return std::nullopt;
        }
        const auto& sender = received.sender;
        if (!sender) {
            LogWarn("window message without sender dropped.");
            continue;
        }
        // Only the same effective user or root is heard; in a process running as root, a datagram
        // from uid 65534 is still refused.
        if (sender->uid != ::geteuid() && sender->uid != 0) {
            NoteRefused(sender->uid, sender->pid);
            continue;
        }
        kiv_wm_header fields{};
        // MSG_TRUNC means the datagram was longer than buffer_, so above KIV_WM_MAX_DATAGRAM;
        // MSG_CTRUNC means the control data did not fit.
        if ((received.flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 ||
            kiv_wm_decode(buffer_.data(), static_cast<std::size_t>(size), &fields) != 0) {
            LogWarn("malformed window message dropped, size=[%zd].", size);
            continue;
        }
        // Answered on whichever thread is reading; a query never reaches the callback or the
        // caller.
        if (fields.message == kWindowClassQuery) {
            AnswerClassQuery(received.from, received.fromSize);
            continue;
        }
        WindowMessage message;
        message.message = fields.message;
        message.wParam = fields.wparam;
        message.lParam = fields.lparam;
        const auto* data = buffer_.data() + KIV_WM_HEADER_SIZE;
        // Copied out because buffer_ is reused by the next read.
        message.data.assign(data, data + fields.data_size);
        return message;
    }
    return std::nullopt;
}

void WindowMessageChannel::AnswerClassQuery(const sockaddr_un& asker, socklen_t size) {
    // An asker without an address of its own cannot be answered.
    if (size <= static_cast<socklen_t>(sizeof(sa_family_t))) {
        return;
    }
    unsigned char header[KIV_WM_HEADER_SIZE];
    // wParam carries this channel's handle. The asker does not read it; it checks the address the
    // answer came from instead.
    kiv_wm_encode_header(header, kWindowClassAnswer, handle_, 0, className_.size());
    iovec parts[2] = {{header, sizeof(header)}, {className_.data(), className_.size()}};
    msghdr answer{};
    answer.msg_name = const_cast<sockaddr_un*>(&asker);
    answer.msg_namelen = size;
    answer.msg_iov = parts;
    // With no class name the answer is the header alone, declaring zero data bytes.
    answer.msg_iovlen = className_.empty() ? 1 : 2;
    // Never waits: an asker whose queue is full, or who is gone, goes without an answer.
    if (::sendmsg(fd_.get(), &answer, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
        LogWarn("window class query not answered, err=[%d].", errno);
    }
}

// Sends one query and waits for a datagram that passes every check; any other datagram is skipped,
// so the deadline is the only way to end without an answer.
std::optional<std::string> AskWindowClass(std::uint32_t window, std::chrono::milliseconds bound) {
    if (window == 0) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const UniqueFd asker(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // An address of the kernel's choosing in the abstract namespace, for the answer to come to.
    sockaddr_un own{};
    own.sun_family = AF_UNIX;
    const int on = 1;
    // The asker also sets SO_PASSCRED, so the answer's credentials can be checked below.
    if (!asker.valid() ||
        ::bind(asker.get(), reinterpret_cast<const sockaddr*>(&own), sizeof(sa_family_t)) != 0 ||
        ::setsockopt(asker.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
        LogWarn("window class query: no socket, err=[%d].", errno);
        return std::nullopt;
    }
    unsigned char query[KIV_WM_HEADER_SIZE];
    kiv_wm_encode_header(query, kWindowClassQuery, 0, 0, 0);
    sockaddr_un target{};
    const socklen_t targetSize = kiv_wm_address(window, &target);
    if (::sendto(asker.get(), query, sizeof(query), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target),
                 targetSize) != static_cast<ssize_t>(sizeof(query))) {
        // ECONNREFUSED: no channel has the handle.
        LogInfo("window class query: window=[%x] not reached, err=[%d].", window, errno);
        return std::nullopt;
    }
    std::vector<std::uint8_t> buffer(KIV_WM_MAX_DATAGRAM + 1);
    for (;;) {
        // Recomputed on each round, so skipped datagrams and interrupted polls never stretch the
        // wait past bound: with a bound of 200 ms and 150 ms gone, the poll waits 50.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            LogInfo("window class query: window=[%x] gave no answer.", window);
            return std::nullopt;
        }
        pollfd readable{asker.get(), POLLIN, 0};
        // A timeout or an interrupted poll loops back, and the deadline check at the top then
        // decides whether to go on.
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        const ReceivedDatagram received = ReceiveDatagram(asker.get(), buffer);
        if (received.size < 0) {
            continue;
        }
        const auto& sender = received.sender;
        kiv_wm_header fields{};
        // Only the window's own address, of this user or root, answers for it.
        if (received.fromSize != targetSize || std::memcmp(&received.from, &target, targetSize) != 0 ||
            !sender || (sender->uid != ::geteuid() && sender->uid != 0) ||
            (received.flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 ||
            kiv_wm_decode(buffer.data(), static_cast<std::size_t>(received.size), &fields) != 0 ||
            fields.message != kWindowClassAnswer) {
            continue;
        }
        const auto* data = reinterpret_cast<const char*>(buffer.data() + KIV_WM_HEADER_SIZE);
        // The data_size bytes after the header are the class name, empty for a channel without
        // one.
        return std::string(data, fields.data_size);
    }
}

void WindowMessageChannel::NoteRefused(uid_t uid, pid_t pid) {
    // Any local user can send here; a line per datagram would let them fill the disk through the log.
    if (refused_.size() >= kRefusedSendersTracked && refused_.count(uid) == 0) {
        uid = kOtherRefusedSenders;
    }
    RefusedSender& sender = refused_[uid];
    ++sender.dropped;
    sender.lastPid = pid;
    const auto now = std::chrono::steady_clock::now();
    // A sender's first refusal is logged at once; after that, at most once per
    // kRefusedLogInterval, with every drop since its previous line.
    if (!sender.logged || now - sender.lastLine >= kRefusedLogInterval) {
        sender.logged = true;
        sender.lastLine = now;
        LogRefused(uid, sender);
    }
}

void WindowMessageChannel::LogRefused(uid_t uid, RefusedSender& sender) {
    LogWarn("window messages from uid=[%lld] dropped: count=[%llu], last pid=[%d].",
            uid == kOtherRefusedSenders ? -1LL : static_cast<long long>(uid),
            static_cast<unsigned long long>(sender.dropped), static_cast<int>(sender.lastPid));
    // Reset so that the next line, or the destructor's, counts only later drops.
    sender.dropped = 0;
}

void WindowMessageChannel::ReceiveLoop() {
    while (true) {
        // A timeout of -1 sleeps until either the socket or the wake eventfd is ready.
        pollfd watched[2] = {{fd_.get(), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            LogError("window message poll failed! err=[%d]", errno);
            return;
        }
        // An event on the eventfd ends the loop even while datagrams are still waiting.
        if (watched[1].revents != 0) {
            return;
        }
        // A turn at a time, so that a stop request is seen between two turns however busy the socket is.
        for (int handed = 0; handed < kDatagramsPerTurn; ++handed) {
            auto message = ReceiveOne();
            if (!message) {
                break;
            }
            // The callback runs on this thread with no lock held, one message at a time, in
            // arrival order.
            onMessage_(*message);
        }
    }
}
