// Real SOCKS servers of the test's own on a free loopback port, for the tests that go through a SOCKS
// proxy: microsocks (SOCKS5, with a user name and password when given) and an ssh -D tunnel to an sshd
// of the test's own (SOCKS4, SOCKS4a and SOCKS5, as users commonly have one). Everything is stopped and
// reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

class SocksProxy {
  public:
    enum class Kind { kMicrosocks, kSshTunnel };
    struct Options {
        Kind kind = Kind::kMicrosocks;
        // microsocks only: every client must give them. Empty: none asked.
        std::string user;
        std::string password;
    };

    // Null with the reason in *error when the server cannot be started or does not listen in time.
    static std::unique_ptr<SocksProxy> Start(const Options& options, std::string* error = nullptr);
    ~SocksProxy();
    SocksProxy(const SocksProxy&) = delete;
    SocksProxy& operator=(const SocksProxy&) = delete;

    int Port() const { return port_; }
    // "scheme://[credentials@]127.0.0.1:PORT", as a proxy variable names it.
    std::string Url(const std::string& scheme, const std::string& credentials = {}) const;
    // The targets the server connected its clients to, as it logged them ("localhost:8080",
    // "127.0.0.1:8080"): microsocks names them as the client asked, sshd as the tunnel handed them on.
    std::vector<std::string> Targets() const;

  private:
    SocksProxy() = default;
    bool StartMicrosocks(const Options& options, std::string& error);
    bool StartSshTunnel(std::string& error);

    TempDir dir_;
    // Stopped in reverse order: the tunnel before the server it goes to.
    std::vector<pid_t> children_;
    int port_ = 0;
};
