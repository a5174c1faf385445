#include "listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

// The library gives no way to close a bound socket that never served; without one, an address whose
// shared port turned out taken elsewhere would leak its socket on every retry.
template <class Base>
class Listener::Releasable : public Base {
  public:
    using Base::Base;
    void ReleaseSocket() {
        const socket_t fd = this->svr_sock_.exchange(INVALID_SOCKET);
        if (fd != INVALID_SOCKET) {
            ::close(fd);
        }
    }
};

namespace {

// Only SO_REUSEADDR: the library's default adds SO_REUSEPORT, which would let a second emulator bind the
// same address and port and silently take half of this one's connections.
void ReuseAddressOnly(socket_t fd) {
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

}  // namespace

Listener::Listener(std::string service, const HostSettings& host, const TlsFiles& tls,
                   ListenerOptions options)
    : service_(std::move(service)), host_(host), options_(options) {
    if (host_.refuse) {
        return;
    }
    if (host_.tls) {
        auto secure =
            std::make_unique<Releasable<httplib::SSLServer>>(tls.certFile.c_str(), tls.keyFile.c_str());
        tlsLoaded_ = secure->is_valid();
        server_ = std::move(secure);
    } else {
        server_ = std::make_unique<Releasable<httplib::Server>>();
    }
    const int threads = options_.threads;
    server_->new_task_queue = [threads] {
        return new httplib::ThreadPool(static_cast<std::size_t>(threads));
    };
    server_->set_socket_options(ReuseAddressOnly);
    server_->set_address_family(AF_INET);
    // One request per connection: the installer's clients write "Connection: Close", which the library
    // would not recognise (it compares case-sensitively) and so keep the connection open until its
    // keep-alive timeout, while those clients read the answer until the server closes.
    server_->set_keep_alive_max_count(1);
    server_->set_read_timeout(5, 0);
    server_->set_write_timeout(static_cast<time_t>(options_.writeTimeout.count()), 0);
    server_->set_payload_max_length(64u * 1024u * 1024u);
}

Listener::~Listener() {
    Stop();
}

std::string Listener::BaseUrl() const {
    return std::string(host_.tls ? "https://" : "http://") + host_.address + ":" + std::to_string(port_);
}

void Listener::ReleaseServerSocket() {
    if (auto* plain = dynamic_cast<Releasable<httplib::Server>*>(server_.get())) {
        plain->ReleaseSocket();
    } else if (auto* secure = dynamic_cast<Releasable<httplib::SSLServer>*>(server_.get())) {
        secure->ReleaseSocket();
    }
}

bool Listener::Bind(int port, std::string& error) {
    const std::string where = service_ + " " + host_.address + ":" + std::to_string(port);
    if (host_.refuse) {
        refusingSocket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, host_.address.c_str(), &address.sin_addr);
        socklen_t length = sizeof(address);
        if (refusingSocket_ < 0 ||
            ::bind(refusingSocket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::getsockname(refusingSocket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            error = "cannot bind " + where + ": " + std::strerror(errno);
            Unbind();
            return false;
        }
        port_ = ntohs(address.sin_port);
        bound_ = true;
        return true;
    }
    if (!tlsLoaded_) {
        error = "cannot load the TLS certificate or key for " + where;
        return false;
    }
    if (port == 0) {
        port_ = server_->bind_to_any_port(host_.address);
        bound_ = port_ > 0;
    } else {
        bound_ = server_->bind_to_port(host_.address, port);
        port_ = bound_ ? port : 0;
    }
    if (!bound_) {
        error = "cannot bind " + where + " (address in use or not local)";
        port_ = 0;
    }
    return bound_;
}

void Listener::Unbind() {
    if (refusingSocket_ >= 0) {
        ::close(refusingSocket_);
        refusingSocket_ = -1;
    }
    if (server_ && !thread_.joinable()) {
        ReleaseServerSocket();
    }
    bound_ = false;
    port_ = 0;
}

bool Listener::Start(std::string& error) {
    if (!server_) {
        return true;
    }
    try {
        thread_ = std::thread([this] {
            server_->listen_after_bind();
            serveEnded_ = true;
        });
    } catch (const std::system_error& failure) {
        error = "cannot start a thread for " + service_ + ": " + failure.what();
        return false;
    }
    // Stop before the server runs would do nothing and leave the thread serving for ever, so Start only
    // returns once the server runs (or has given up).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running() && !serveEnded_ && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!server_->is_running()) {
        error = "cannot serve " + service_ + " on " + BaseUrl();
        Stop();
        return false;
    }
    return true;
}

void Listener::Stop() {
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
    Unbind();
}
