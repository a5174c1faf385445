/*
 * Starts a tinyproxy child process on a loopback port chosen at run time, with its configuration,
 * log and console output kept in the object's own temporary folder, and reads that log back to
 * report the requests that went through. Start repeats the whole cycle of writing the
 * configuration and spawning the server up to five times while the server does not come up
 * listening. Stop, which the destructor calls, stops the recorded process and resets pid_, so a
 * second Stop does nothing.
 */
#include "testing/tiny_proxy.h"

#include <sstream>
#include <string_view>

std::unique_ptr<TinyProxy> TinyProxy::Start(const Options& options, std::string* error) {
    std::unique_ptr<TinyProxy> proxy(new TinyProxy());
    // A port found free may be taken before tinyproxy binds it: then it ends, and another is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Each attempt takes a fresh port and rewrites tinyproxy.conf and output.txt in the same
        // folder.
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
        // A negative pid means the process could not be spawned at all, which no retry can change,
        // so Start gives up at once.
        const pid_t pid = SpawnServer({"tinyproxy", "-d", "-c", configPath}, outputPath);
        if (pid < 0) {
            if (error != nullptr) {
                *error = "tinyproxy cannot be started (is it installed?)";
            }
            return nullptr;
        }
        // On failure pid_ stays -1 and the loop tries again with another port.
        if (WaitListening(pid, proxy->port_)) {
            proxy->pid_ = pid;
            return proxy;
        }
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
    // pid_ is -1 until Start succeeds and again after Stop, so destroying an unstarted or already
    // stopped proxy sends nothing.
    if (pid_ > 0) {
        StopServer(pid_);
        pid_ = -1;
    }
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
