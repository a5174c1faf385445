// Real peers for the network tests: a TCP server on 127.0.0.1 (the system picks the port) that serves
// connections one after another on its own thread, optionally over TLS, and the process log in a TempDir.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"
#include "testing/test_log.h"

// One accepted connection, as the handler sees it.
class ServerConnection {
  public:
    ServerConnection(class LoopbackServer& server, int fd, int stopFd)
        : server_(server), fd_(fd), stopFd_(stopFd) {}
    int fd() const { return fd_; }
    // Reads one request: the head up to the blank line and as many body bytes as its Content-Length
    // says. Whatever arrived when the peer closes or goes quiet for two seconds.
    std::string ReadRequest();
    // Writes all of data; false once the peer is gone.
    bool Send(std::string_view data);
    // Returns when the peer closes the connection or the server stops.
    void WaitForPeerCloseOrStop();
    // Returns when the server stops, reading nothing meanwhile.
    void WaitForStop();
    bool Stopping() const;

  private:
    LoopbackServer& server_;
    int fd_;
    int stopFd_;
};

class LoopbackServer {
  public:
    using Handler = std::function<void(ServerConnection&)>;
    // Serves every connection with handler; the requests it reads through ReadRequest are recorded.
    explicit LoopbackServer(Handler handler);
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer();

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by path.
    std::string Url(std::string_view path) const;
    std::u16string WideUrl(std::string_view path) const;
    std::vector<std::string> Requests() const;
    // The requests once at least count have been read (at most five seconds later).
    std::vector<std::string> WaitForRequests(std::size_t count) const;
    int Connections() const { return connections_.load(); }

  private:
    friend class ServerConnection;
    void Record(std::string request);
    void Run();

    Handler handler_;
    int listenFd_ = -1;
    int stopFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    mutable std::mutex lock_;
    mutable std::condition_variable recorded_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// The handler that reads the request and sends response, then closes.
LoopbackServer::Handler AnswerWith(std::string response);

// A port on 127.0.0.1 on which nothing listens.
std::uint16_t ClosedPort();

// A throwaway certificate authority and a server certificate signed by it (made with the openssl
// command line), for names given as subjectAltName entries such as "DNS:kiv.test,IP:127.0.0.1".
struct TlsTestFiles {
    std::string caFile;
    std::string certFile;
    std::string keyFile;
};
TlsTestFiles MakeCertificates(const TempDir& dir, const std::string& altNames);

// Serves https with the certificate: each connection does the TLS handshake (a client that refuses the
// certificate just ends it), reads one request and gets response.
LoopbackServer::Handler TlsAnswerWith(const TlsTestFiles& certificates, std::string response);
