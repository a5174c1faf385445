#include "testing/socks_proxy.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "testing/server_process.h"

std::unique_ptr<SocksProxy> SocksProxy::Start(const Options& options, std::string* error) {
    std::unique_ptr<SocksProxy> proxy(new SocksProxy());
    std::string reason;
    const bool started = options.kind == Kind::kMicrosocks ? proxy->StartMicrosocks(options, reason)
                                                           : proxy->StartSshTunnel(reason);
    if (!started) {
        if (error != nullptr) {
            *error = reason;
        }
        return nullptr;
    }
    return proxy;
}

bool SocksProxy::StartMicrosocks(const Options& options, std::string& error) {
    const std::string output = dir_ / "microsocks.log";
    // A port found free may be taken before the server binds it: then it ends, and another is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = UnusedLoopbackPort();
        std::vector<std::string> arguments = {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_)};
        if (!options.user.empty()) {
            arguments.insert(arguments.end(), {"-u", options.user, "-P", options.password});
        }
        const pid_t pid = SpawnServer(arguments, output);
        if (pid < 0) {
            error = "microsocks cannot be started (is it installed?)";
            return false;
        }
        if (WaitListening(pid, port_)) {
            children_.push_back(pid);
            return true;
        }
    }
    error = "microsocks did not listen: " + ReadFileBytes(output);
    return false;
}

bool SocksProxy::StartSshTunnel(std::string& error) {
    const std::string hostKey = dir_ / "host_key";
    const std::string userKey = dir_ / "user_key";
    const std::string keygenOutput = dir_ / "keygen.log";
    if (!RunToEnd({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", hostKey}, keygenOutput) ||
        !RunToEnd({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", userKey}, keygenOutput)) {
        error = "ssh-keygen failed (is openssh-client installed?): " + ReadFileBytes(keygenOutput);
        return false;
    }
    WriteFileBytes(dir_ / "authorized_keys", ReadFileBytes(userKey + ".pub"));
    // sshd will not start without its privilege separation folder, which only its service creates.
    if (::mkdir("/run/sshd", 0755) != 0 && errno != EEXIST) {
        error = "/run/sshd cannot be made";
        return false;
    }
    const passwd* account = ::getpwuid(::getuid());
    if (account == nullptr) {
        error = "the test's user has no account name for ssh";
        return false;
    }
    const std::string user = account->pw_name;
    const std::string serverOutput = dir_ / "sshd.log";
    const std::string tunnelOutput = dir_ / "ssh.log";
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int sshPort = UnusedLoopbackPort();
        std::ostringstream config;
        config
            << "Port " << sshPort << "\nListenAddress 127.0.0.1\nHostKey " << hostKey
            << "\nAuthorizedKeysFile " << (dir_ / "authorized_keys")
            << "\nPidFile none\nUsePAM no\nStrictModes no\nPasswordAuthentication no\n"
            << "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\nAllowTcpForwarding yes\n"
            << "LogLevel DEBUG1\n";
        WriteFileBytes(dir_ / "sshd_config", config.str());
        const pid_t server =
            SpawnServer({"/usr/sbin/sshd", "-D", "-e", "-f", dir_ / "sshd_config"}, serverOutput);
        if (server < 0) {
            error = "sshd cannot be started (is openssh-server installed?)";
            return false;
        }
        if (!WaitListening(server, sshPort)) {
            continue;
        }
        children_.push_back(server);
        port_ = UnusedLoopbackPort();
        const pid_t tunnel = SpawnServer({"ssh",
                                          "-N",
                                          "-F",
                                          "/dev/null",
                                          "-D",
                                          "127.0.0.1:" + std::to_string(port_),
                                          "-i",
                                          userKey,
                                          "-o",
                                          "IdentitiesOnly=yes",
                                          "-o",
                                          "UserKnownHostsFile=/dev/null",
                                          "-o",
                                          "StrictHostKeyChecking=no",
                                          "-o",
                                          "BatchMode=yes",
                                          "-o",
                                          "ExitOnForwardFailure=yes",
                                          "-p",
                                          std::to_string(sshPort),
                                          user + "@127.0.0.1"},
                                         tunnelOutput);
        if (tunnel > 0 && WaitListening(tunnel, port_)) {
            children_.push_back(tunnel);
            return true;
        }
        StopServer(server);
        children_.pop_back();
    }
    error = "the ssh tunnel did not listen: " + ReadFileBytes(serverOutput) + ReadFileBytes(tunnelOutput);
    return false;
}

SocksProxy::~SocksProxy() {
    for (auto child = children_.rbegin(); child != children_.rend(); ++child) {
        StopServer(*child);
    }
}

std::string SocksProxy::Url(const std::string& scheme, const std::string& credentials) const {
    return scheme + "://" + (credentials.empty() ? std::string() : credentials + "@") +
           "127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> SocksProxy::Targets() const {
    std::vector<std::string> targets;
    const auto lines = [](const std::string& text) {
        std::vector<std::string> read;
        std::istringstream stream(text);
        std::string line;
        while (std::getline(stream, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            read.push_back(line);
        }
        return read;
    };
    // "client[5] 127.0.0.1: connected to localhost:8080"
    constexpr std::string_view kConnected = ": connected to ";
    for (const std::string& line : lines(ReadFileBytes(dir_ / "microsocks.log"))) {
        if (const std::size_t at = line.find(kConnected); at != std::string::npos) {
            targets.push_back(line.substr(at + kConnected.size()));
        }
    }
    // "debug1: server_request_direct_tcpip: originator 127.0.0.1 port 4711, target localhost port 8080"
    constexpr std::string_view kTarget = ", target ";
    constexpr std::string_view kPort = " port ";
    for (const std::string& line : lines(ReadFileBytes(dir_ / "sshd.log"))) {
        const std::size_t at = line.find(kTarget);
        if (line.find("server_request_direct_tcpip") == std::string::npos || at == std::string::npos) {
            continue;
        }
        std::string target = line.substr(at + kTarget.size());
        if (const std::size_t port = target.find(kPort); port != std::string::npos) {
            target.replace(port, kPort.size(), ":");
        }
        targets.push_back(target);
    }
    return targets;
}
