// kiv-services-emulator: plays the maker's web services on loopback for the tests, the benchmarks and
// the demo. See README.md for the command line and the scenario format.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "emulator.h"
#include "foundation/safe_file.h"
#include "json_util.h"

namespace {

constexpr char kUsage[] =
    "usage: kiv-services-emulator (--scenario FILE | --scenario-json TEXT) [--ready-file FILE]\n"
    "                             [--cdn-root FOLDER] [--watch-stdin] [--log-requests]\n";

struct Options {
    std::string scenarioFile;
    std::string scenarioJson;
    bool haveScenario = false;
    std::string readyFile;
    std::string cdnRoot;
    bool watchStdin = false;
    bool logRequests = false;
};

bool ParseArguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--scenario" && hasValue) {
            options.scenarioFile = argv[++i];
            options.haveScenario = true;
        } else if (argument == "--scenario-json" && hasValue) {
            options.scenarioJson = argv[++i];
            options.haveScenario = true;
        } else if (argument == "--ready-file" && hasValue) {
            options.readyFile = argv[++i];
        } else if (argument == "--cdn-root" && hasValue) {
            options.cdnRoot = argv[++i];
        } else if (argument == "--watch-stdin") {
            options.watchStdin = true;
        } else if (argument == "--log-requests") {
            options.logRequests = true;
        } else {
            return false;
        }
    }
    return options.haveScenario;
}

bool LoadScenario(const Options& options, Scenario& scenario, std::string& error) {
    std::string text = options.scenarioJson;
    std::string baseDir;
    if (!options.scenarioFile.empty()) {
        std::ifstream in(options.scenarioFile, std::ios::binary);
        if (!in) {
            error = "cannot read the scenario " + options.scenarioFile;
            return false;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const std::size_t slash = options.scenarioFile.rfind('/');
        baseDir = slash == std::string::npos ? "." : options.scenarioFile.substr(0, slash);
    }
    if (!ParseScenario(text, baseDir, scenario, error)) {
        return false;
    }
    if (!options.cdnRoot.empty() && scenario.cdn.enabled) {
        const std::string oldRoot = scenario.cdn.defaults.root;
        scenario.cdn.defaults.root = options.cdnRoot;
        for (auto& [address, behaviour] : scenario.cdn.perAddress) {
            if (behaviour.root == oldRoot) {
                behaviour.root = options.cdnRoot;
            }
        }
    }
    scenario.logRequests = scenario.logRequests || options.logRequests;
    return true;
}

// Written under a temporary name and renamed, so a reader never sees half a report.
bool WriteReadyFile(const std::string& path, const std::string& report) {
    return ReplaceFile(path, report + "\n", 0666);
}

void ReportFailure(const std::string& error) {
    const JsonPtr report(cJSON_CreateObject());
    cJSON_AddBoolToObject(report.get(), "ready", false);
    AddText(report.get(), "error", error);
    std::printf("%s\n", PrintJson(report.get()).c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "kiv-services-emulator: %s\n", error.c_str());
}

// Blocks until SIGTERM or SIGINT, or (when watching) until standard input ends: the harness holds the
// other end of that pipe, so the emulator also goes away when the test process dies without stopping it.
void WaitForStop(int signals, bool watchStdin) {
    pollfd waits[2] = {{signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    char buffer[256];
    while (true) {
        const int ready = ::poll(waits, watchStdin ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || (waits[0].revents & POLLIN) != 0) {
            return;
        }
        if (watchStdin && waits[1].revents != 0) {
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof(buffer));
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                return;
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseArguments(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Blocked before any thread starts, so every thread inherits the mask and the signals arrive only
    // through the descriptor below. A client that goes away mid-answer must not end the process.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    const int signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0) {
        ReportFailure(std::string("signalfd: ") + std::strerror(errno));
        return 1;
    }

    Scenario scenario;
    std::string error;
    if (!LoadScenario(options, scenario, error)) {
        ReportFailure(error);
        ::close(signals);
        return 1;
    }
    int status = 0;
    {
        Emulator emulator(std::move(scenario));
        if (!emulator.Start(error)) {
            ReportFailure(error);
            status = 1;
        } else {
            const std::string report = emulator.ReadyReport();
            if (!options.readyFile.empty() && !WriteReadyFile(options.readyFile, report)) {
                std::fprintf(stderr, "kiv-services-emulator: cannot write %s\n", options.readyFile.c_str());
            }
            std::printf("%s\n", report.c_str());
            std::fflush(stdout);
            WaitForStop(signals, options.watchStdin);
            emulator.Stop();
        }
    }
    ::close(signals);
    return status;
}
