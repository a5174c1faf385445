/*
 * A TCP client over IPv4 whose connect, send and receive each wait with poll under the bounds in
 * SocketWaits, with an optional cancel descriptor that ends any wait at once. ConnectAddress makes
 * the socket non-blocking only to bound the connect, then restores blocking mode and stores the
 * descriptor. Receive and Send require connected_, and Close resets that state so the object can
 * connect again.
 */
#include "net/customize_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <utility>

#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "foundation/text_convert.h"
#include "foundation/threads.h"

namespace {

using Clock = std::chrono::steady_clock;

// One wait for the events on fd, bounded by timeout even when signals interrupt it. The result is
// poll's: 1 with revents set, 0 on time-out, -1 with errno on failure; -1 with ECANCELED as soon as
// cancelFd (when given) turns readable.
int WaitFor(int fd, short events, std::chrono::milliseconds timeout, short& revents, int cancelFd) {
    // The deadline is fixed once, so an EINTR retry waits only what is left: with 5000 ms and an
    // interrupt at 3000 ms, the next poll gets about 2000 ms.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entries[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
        const nfds_t count = cancelFd >= 0 ? 2 : 1;
        // A spent deadline passes 0, which makes poll a check that returns at once.
        const int result = ::poll(entries, count, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (result < 0 && errno == EINTR) {
            // An interrupt after the deadline counts as a time-out.
            if (left.count() <= 0) {
                return 0;
            }
            continue;
        }
        // When cancellation and socket readiness arrive in the same poll, cancellation wins.
        if (result > 0 && count == 2 && entries[1].revents != 0) {
            errno = ECANCELED;
            return -1;
        }
        revents = entries[0].revents;
        return result;
    }
}

bool SetBlocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
        return false;
    }
    // Only O_NONBLOCK changes; every other status flag is written back as read.
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, wanted) == 0;
}

std::string DottedText(std::uint32_t address) {
    in_addr in{};
    in.s_addr = address;
    // Zeroed, so a failed conversion yields an empty string.
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in, text, sizeof(text));
    return text;
}

struct AddrInfoFree {
    void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};

}  // namespace

CCustomizeSocket::CCustomizeSocket(SocketWaits waits) : waits_(waits) {}

CCustomizeSocket::~CCustomizeSocket() {
    Close();
}

std::uint32_t LookupIpv4(std::u16string_view host) {
    const std::string name = WideToAnsi(host);
    if (name.empty()) {
        return 0;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    // Takes ownership only when the lookup succeeded, since found is not to be freed otherwise.
    const std::unique_ptr<addrinfo, AddrInfoFree> owned(lookup == 0 ? found : nullptr);
    // The family check guards the cast to sockaddr_in below.
    if (!owned || owned->ai_addr == nullptr || owned->ai_family != AF_INET) {
        return 0;
    }
    return reinterpret_cast<const sockaddr_in*>(owned->ai_addr)->sin_addr.s_addr;
}

bool CCustomizeSocket::Connect(std::u16string_view host, std::uint16_t port) {
    if (host.empty()) {
        LogWarn("socket, host is empty.");
        return false;
    }
    const std::uint32_t address = LookupIpv4(host);
    if (address == 0) {
        LogError("socket, no find host.");
        return false;
    }
    return ConnectAddress(address, port);
}

bool CCustomizeSocket::ConnectAddress(std::uint32_t address, std::uint16_t port) {
    // Closing first drops any earlier connection and its state, even when this attempt then fails.
    Close();
    // Owned here until it is connected, so that every failed step closes it.
    UniqueFd pending(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    const int fd = pending.get();
    if (fd < 0) {
        LogError("socket, create failed!, err=[%d]", errno);
        return false;
    }

    // Non-blocking, so connect returns EINPROGRESS at once and the wait below can bound it.
    if (!SetBlocking(fd, false)) {
        LogError("socket, ioctl failed, ret=[%d], err=[%d]", -1, errno);
        return false;
    }

    // Before the connect, so that the window offered to the peer is already the small one.
    if (receiveBufferLimit_ > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferLimit_, sizeof(receiveBufferLimit_));
    }

    const std::string text = DottedText(address);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = address;
    const int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof(target));
    // Saved before logging or any other call can overwrite errno.
    const int connectError = errno;
    if (connected < 0 && connectError != EINPROGRESS) {
        LogWarn("socket, connect failed! ip=[%s], ret=[%d], err=[%d]", text.c_str(), connected, connectError);
        return false;
    }

    if (connected < 0) {
        short revents = 0;
        int waited = 0;
        // Up to connectRounds waits of connectRound each, stopping at the first nonzero result
        // (ready, error or cancelled); the defaults give 5 × 5000 ms.
        for (int round = 0; round < waits_.connectRounds && waited == 0; ++round) {
            waited = WaitFor(fd, POLLOUT, waits_.connectRound, revents, waits_.cancelFd);
        }
        // A refused or unreachable peer also makes the socket writable here; only the socket's pending
        // error tells a connection from a failure.
        int socketError = 0;
        socklen_t errorSize = sizeof(socketError);
        // The pending error is read only when the wait reported an event.
        if (waited > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &socketError, &errorSize) != 0) {
            socketError = errno;
        }
        if (waited <= 0 || (revents & POLLOUT) == 0 || socketError != 0) {
            // Prefers the socket's pending error, then the wait's errno (ECANCELED on cancel), and
            // on a plain time-out falls back to EINPROGRESS from connect.
            const int error = socketError != 0 ? socketError : (waited < 0 ? errno : connectError);
            LogError("socket, ip=[%s], fd count 0, err=[%d]", text.c_str(), error);
            return false;
        }
    }

    // Blocking again for later calls; Send still adds MSG_DONTWAIT to each send.
    if (!SetBlocking(fd, true)) {
        LogError("socket, ioctl failed, ip=[%s], ret=[%d], err=[%d]", text.c_str(), -1, errno);
        return false;
    }

    // Ownership passes to the object only after every step succeeded.
    socket_ = pending.release();
    connected_ = true;
    remoteAddress_ = address;
    remoteAddressText_ = AnsiToWide(text);
    remotePort_ = port;
    LogInfo("socket, connect ok, ip=[%s]", text.c_str());
    return true;
}

int CCustomizeSocket::Close() {
    // The port and address text are kept, so later messages can still name the peer.
    connected_ = false;
    remoteAddress_ = 0;
    if (socket_ < 0) {
        return 0;
    }
    const int result = ::close(socket_);
    socket_ = -1;
    return result;
}

int CCustomizeSocket::Receive(char* buffer, int size) {
    // A size of 0 passes this check and goes on to the wait and receive.
    if (buffer == nullptr || size < 0) {
        return -1;
    }
    if (!connected_) {
        LogError("socket, receive failed! no connected.");
        return -1;
    }
    short revents = 0;
    // A time-out and a failure both return -1, and the socket stays open.
    const int waited = WaitFor(socket_, POLLIN, waits_.transfer, revents, waits_.cancelFd);
    if (waited < 0) {
        LogError("socket, receive failed! select err=[%d].", errno);
        return -1;
    }
    if (waited == 0) {
        LogWarn("socket, receive failed! select ret=[0], err=[%d].", errno);
        return -1;
    }
    ssize_t received = 0;
    do {
        // The wait said the socket is readable (data, end or error), so this does not block.
        received = ::recv(socket_, buffer, static_cast<std::size_t>(size), 0);
    } while (received < 0 && errno == EINTR);
    // An orderly close by the peer closes this side too, so IsConnected turns false.
    if (received == 0) {
        LogWarn("socket, receive failed! size=[0].");
        Close();
        return 0;
    }
    if (received < 0) {
        LogError("socket, receive failed! err=[%d]", errno);
        return -1;
    }
    return static_cast<int>(received);
}

bool CCustomizeSocket::Send(const char* data, int length) {
    if (data == nullptr || length < 1 || !connected_) {
        return false;
    }
    // A peer that stops reading would block a plain send for ever once its window is full, and a peer
    // that has gone would raise SIGPIPE; so the block goes out in pieces, each after a wait, all within
    // one bound, and never signals.
    const auto deadline = Clock::now() + waits_.transfer;
    std::size_t sent = 0;
    const auto total = static_cast<std::size_t>(length);
    while (sent < total) {
        // Recomputed each pass, so all pieces share one deadline: with 30000 ms and 20000 ms
        // spent, the next wait gets about 10000 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        short revents = 0;
        if (left.count() <= 0 || WaitFor(socket_, POLLOUT, left, revents, waits_.cancelFd) <= 0) {
            return false;
        }
        const ssize_t result = ::send(socket_, data + sent, total - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (result < 0) {
            // A send that would block after POLLOUT goes back to the wait instead of failing.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return false;
        }
        sent += static_cast<std::size_t>(result);
    }
    return true;
}

bool CCustomizeSocket::SendText(std::u16string_view text) {
    const std::string bytes = WideToAnsi(text);
    // Guards the conversion to Send's int length.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return false;
    }
    return Send(bytes.data(), static_cast<int>(bytes.size()));
}
