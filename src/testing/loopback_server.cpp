#include "testing/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "foundation/threads.h"
#include "platform/folders.h"

namespace {

// How long ReadRequest waits for more bytes before it returns what it has.
constexpr int kQuietMs = 2'000;

// Waits until fd is readable or the server stops; true when fd is readable.
bool WaitReadable(int fd, int stopFd, int timeoutMs) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeoutMs);
    // When stop is signalled, the result is false even if fd is also readable. A timeout, where
    // poll returns 0, is also false.
    return ready > 0 && fds[1].revents == 0 && fds[0].revents != 0;
}

// Returns the Content-Length value from head, or 0 when the header is absent.
std::size_t ContentLength(const std::string& head) {
    std::string lower;
    for (const char c : head) {
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    // The match needs the preceding CRLF, so only a header line can match, never the request line.
    // The 17 below is the length of this pattern.
    const auto at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::strtoull(head.c_str() + at + 17, nullptr, 10);
}

}  // namespace

std::string ServerConnection::ReadRequest() {
    std::string request;
    char block[4096];
    std::size_t wanted = std::string::npos;
    // wanted stays npos until the blank line arrives. Then it becomes head plus body length: for
    // example, a blank line at offset 100 with Content-Length 20 gives 100 + 4 + 20 = 124.
    while (request.size() < wanted) {
        if (!WaitReadable(fd_, stopFd_, kQuietMs)) {
            break;
        }
        const ssize_t count = ::recv(fd_, block, sizeof(block), 0);
        if (count <= 0) {
            break;
        }
        request.append(block, static_cast<std::size_t>(count));
        const auto headEnd = request.find("\r\n\r\n");
        if (wanted == std::string::npos && headEnd != std::string::npos) {
            // The head is passed through the CRLF that ends its last header line, so the final
            // header also matches the pattern.
            wanted = headEnd + 4 + ContentLength(request.substr(0, headEnd + 2));
        }
    }
    // Partial or empty requests are recorded too, so WaitForRequests counts every ReadRequest
    // call.
    server_.Record(request);
    return request;
}

bool ServerConnection::Send(std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into a failure instead of a SIGPIPE. The
        // loop resends whatever a partial send left over.
        const ssize_t count = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (count <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

void ServerConnection::WaitForPeerCloseOrStop() {
    char block[4096];
    // Incoming data is read and discarded so that readability keeps reporting. There is no
    // timeout; only a peer close, an error or stop ends the wait.
    while (WaitReadable(fd_, stopFd_, -1)) {
        if (::recv(fd_, block, sizeof(block), 0) <= 0) {
            return;
        }
    }
}

void ServerConnection::WaitForStop() {
    pollfd stop{stopFd_, POLLIN, 0};
    ::poll(&stop, 1, -1);
}

bool ServerConnection::Stopping() const {
    pollfd stop{stopFd_, POLLIN, 0};
    // The poll has a zero timeout, and the eventfd stays readable once written because it is never
    // read.
    return ::poll(&stop, 1, 0) > 0;
}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    // The zeroed address means port 0, so the system picks a free port and getsockname reports it.
    if (listenFd_ < 0 || stopFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("cannot start the loopback server");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, so Run sees port_ and both descriptors already set.
    thread_ = std::thread([this] { Run(); });
}

LoopbackServer::~LoopbackServer() {
    const std::uint64_t one = 1;
    // Without this wake-up, join would block forever in Run or in a handler's wait, so a failed
    // write aborts the process.
    if (::write(stopFd_, &one, sizeof(one)) != sizeof(one)) {
        std::abort();
    }
    // The thread is joined before the descriptors are closed, so it never polls a closed or reused
    // fd.
    thread_.join();
    ::close(listenFd_);
    ::close(stopFd_);
}

void LoopbackServer::Run() {
    // A client that hangs up early must not end the test process: writes to it fail with EPIPE instead
    // (OpenSSL writes without MSG_NOSIGNAL).
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask applies only to this thread, which is also where every handler runs.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (WaitReadable(listenFd_, stopFd_, -1)) {
        // A failed accept is skipped and the loop waits again.
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        ++connections_;
        // Connections are served one at a time: a handler that blocks delays every later
        // connection until it returns.
        ServerConnection connection(*this, fd, stopFd_);
        handler_(connection);
        ::close(fd);
    }
}

std::string LoopbackServer::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::u16string LoopbackServer::WideUrl(std::string_view path) const {
    return Utf8ToWide(Url(path));
}

std::vector<std::string> LoopbackServer::Requests() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

std::vector<std::string> LoopbackServer::WaitForRequests(std::size_t count) const {
    std::unique_lock<std::mutex> guard(lock_);
    // After five seconds this returns whatever has been recorded, even if that is fewer than
    // count.
    recorded_.wait_for(guard, std::chrono::seconds(5), [&] { return requests_.size() >= count; });
    return requests_;
}

void LoopbackServer::Record(std::string request) {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(std::move(request));
    }
    // The notify happens after the lock is released, so woken waiters do not block on it at once.
    recorded_.notify_all();
}

LoopbackServer::Handler AnswerWith(std::string response) {
    // The result of Send is ignored, and the server closes the connection once the handler
    // returns.
    return [response = std::move(response)](ServerConnection& connection) {
        connection.ReadRequest();
        connection.Send(response);
    };
}

// Binds an ephemeral port without listening, then closes it, so a connection to the returned port
// is refused.
std::uint16_t ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

TlsTestFiles MakeCertificates(const TempDir& dir, const std::string& altNames) {
    TlsTestFiles files{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    const std::string extensions = dir / "server.ext";
    WriteFileBytes(extensions, "subjectAltName=" + altNames + "\n");
    const std::string quiet = " >/dev/null 2>&1";
    // The first command makes a self-signed CA. The second makes the server key and request. The
    // third signs that request with the CA and adds the subjectAltName from the extensions file.
    const std::string commands[] = {
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=kiv-test-ca -keyout " +
            (dir / "ca.key") + " -out " + files.caFile + quiet,
        "openssl req -newkey rsa:2048 -nodes -subj /CN=kiv-test-server -keyout " + files.keyFile + " -out " +
            (dir / "server.csr") + quiet,
        "openssl x509 -req -days 2 -in " + (dir / "server.csr") + " -CA " + files.caFile + " -CAkey " +
            (dir / "ca.key") + " -CAcreateserial -extfile " + extensions + " -out " + files.certFile + quiet,
    };
    for (const auto& command : commands) {
        // Output is discarded, so a failure is reported only by the command text in the exception.
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("openssl failed: " + command);
        }
    }
    return files;
}

LoopbackServer::Handler TlsAnswerWith(const TlsTestFiles& certificates, std::string response) {
    // The context is loaded once when the handler is built and shared by every copy of it, so a
    // bad certificate throws here rather than during a connection.
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    if (!context || SSL_CTX_use_certificate_chain_file(context.get(), certificates.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context.get(), certificates.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("cannot load the test certificate");
    }
    return [context, response = std::move(response)](ServerConnection& connection) {
        // A client that stops answering must not hold the server thread.
        timeval bound{5, 0};
        ::setsockopt(connection.fd(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        ::setsockopt(connection.fd(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
        std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(context.get()), SSL_free);
        SSL_set_fd(tls.get(), connection.fd());
        // A failed handshake returns early, and Run then closes the socket.
        if (SSL_accept(tls.get()) != 1) {
            // OpenSSL keeps its error queue per thread, and the next connection runs on this same
            // thread.
            ERR_clear_error();
            return;
        }
        std::string request;
        char block[4096];
        // Only the head is read, and any body is ignored. The request is not recorded, so it does
        // not appear in Requests or WaitForRequests.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const int count = SSL_read(tls.get(), block, sizeof(block));
            if (count <= 0) {
                break;
            }
            request.append(block, static_cast<std::size_t>(count));
        }
        SSL_write(tls.get(), response.data(), static_cast<int>(response.size()));
        SSL_shutdown(tls.get());
        ERR_clear_error();
    };
}
