// One listening address of one service: an HTTP or HTTPS server bound to address:port, served by a
// thread of its own and a pool of worker threads, or, for a host that must refuse connections, a socket
// that holds the port without listening.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "http_server.h"
#include "scenario.h"

struct ListenerOptions {
    int threads = 4;
    std::chrono::seconds writeTimeout{5};
};

class Listener {
  public:
    Listener(std::string service, const HostSettings& host, const TlsFiles& tls, ListenerOptions options);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    const std::string& Service() const { return service_; }
    const std::string& Address() const { return host_.address; }
    const HostSettings& Host() const { return host_; }
    bool Tls() const { return host_.tls; }
    int Port() const { return port_; }
    // "http://address:port" (or https), without a trailing slash.
    std::string BaseUrl() const;

    // Null for a refusing host.
    httplib::Server* Server() { return server_.get(); }

    // Binds the address on the port (0: one the system picks). False with the reason.
    bool Bind(int port, std::string& error);
    // Gives a bound port back without ever serving it.
    void Unbind();
    // Serves on a thread of its own until Stop. False with the reason when serving did not begin.
    bool Start(std::string& error);
    // Ends serving: the listening socket closes, requests in progress finish, every thread is joined.
    void Stop();

  private:
    template <class Base>
    class Releasable;

    void ReleaseServerSocket();

    std::string service_;
    HostSettings host_;
    ListenerOptions options_;
    std::unique_ptr<httplib::Server> server_;
    bool tlsLoaded_ = true;
    int refusingSocket_ = -1;
    int port_ = 0;
    bool bound_ = false;
    std::thread thread_;
    std::atomic<bool> serveEnded_{false};
};
