// A tinyproxy process on a free loopback port, with a configuration of the test's own, for the tests
// that go through an HTTP proxy; stopped (and reaped) when the object goes.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/server_process.h"
#include "testing/temp_dir.h"

class TinyProxy {
  public:
    struct Options {
        // Basic authentication: every request must name them (407 otherwise). Empty: none asked.
        std::string user;
        std::string password;
    };

    // Null with the reason in *error when tinyproxy cannot be started or does not listen in time.
    static std::unique_ptr<TinyProxy> Start(const Options& options, std::string* error = nullptr);
    ~TinyProxy();
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    int Port() const { return port_; }
    // "http://[user:password@]127.0.0.1:PORT", as a proxy variable names it.
    std::string Url(const std::string& credentials = {}) const;
    // The request lines the proxy received so far, as it logged them ("GET http://... HTTP/1.1",
    // "CONNECT host:port HTTP/1.1").
    std::vector<std::string> RequestLines() const;

  private:
    TinyProxy() = default;
    void Stop();

    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};
