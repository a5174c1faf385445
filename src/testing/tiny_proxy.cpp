#include "testing/tiny_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

extern char** environ;

bool ListensOnLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

int UnusedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return port;
}

std::unique_ptr<TinyProxy> TinyProxy::Start(const Options& options, std::string* error) {
    std::unique_ptr<TinyProxy> proxy(new TinyProxy());
    // A port found free may be taken before tinyproxy binds it: then it ends, and another is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        proxy->port_ = UnusedLoopbackPort();
        std::ostringstream config;
        config << "Port " << proxy->port_ << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 200\n"
               << "Allow 127.0.0.1\nDisableViaHeader Yes\nLogLevel Info\n"
               << "LogFile \"" << (proxy->dir_ / "tinyproxy.log") << "\"\n";
        if (!options.user.empty()) {
            config << "BasicAuth " << options.user << " " << options.password << "\n";
        }
        const std::string configPath = proxy->dir_ / "tinyproxy.conf";
        WriteFileBytes(configPath, config.str());
        const std::string outputPath = proxy->dir_ / "output.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        char program[] = "tinyproxy";
        char foreground[] = "-d";
        char configFlag[] = "-c";
        std::string configArgument = configPath;
        char* argv[] = {program, foreground, configFlag, configArgument.data(), nullptr};
        pid_t pid = -1;
        const int spawned = ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            if (error != nullptr) {
                *error = "tinyproxy cannot be started (is it installed?)";
            }
            return nullptr;
        }
        proxy->pid_ = pid;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                proxy->pid_ = -1;
                break;
            }
            if (ListensOnLoopback(proxy->port_)) {
                return proxy;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        proxy->Stop();
    }
    if (error != nullptr) {
        *error = "tinyproxy did not listen: " + ReadFileBytes(proxy->dir_ / "output.txt");
    }
    return nullptr;
}

TinyProxy::~TinyProxy() {
    Stop();
}

void TinyProxy::Stop() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

std::string TinyProxy::Url(const std::string& credentials) const {
    return "http://" + (credentials.empty() ? std::string() : credentials + "@") +
           "127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> TinyProxy::RequestLines() const {
    std::vector<std::string> lines;
    std::istringstream log(ReadFileBytes(dir_ / "tinyproxy.log"));
    std::string line;
    constexpr std::string_view kMarker = "): ";
    while (std::getline(log, line)) {
        if (line.find("Request (file descriptor") == std::string::npos) {
            continue;
        }
        const std::size_t at = line.find(kMarker);
        if (at != std::string::npos) {
            lines.push_back(line.substr(at + kMarker.size()));
        }
    }
    return lines;
}
