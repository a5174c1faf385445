// A test-only program that sets the process up as the installer's entry does around the crash handler
// (the log, the install manager with or without a task, the statistics store and the analytics worker
// pointed at the services emulator) and then crashes in the way its first argument names. Built only with
// the tests; the installer itself has no way to crash on request.
//
//   crash_test_program KIND [--fork] [--no-task] [--after-manager] [--server=BASE_URL/] [--collector=URL]...
//
// --after-manager crashes once the install manager and the handler's loan of it have ended, as at the
// end of the entry.
//
// KIND: access, null-call, divide, abort, stack-overflow, worker-stack-overflow (on a thread started as
// the window's workers are), download-stack-overflow (on a thread of the download engine's kind),
// statistics-lock, log-lock, two-threads, or
// wait: the program says "ready" on its standard error once the handler is in place, and waits for a
// signal.
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "download/sized_thread.h"
#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "foundation/threads.h"
#include "install/kiv_mgr.h"
#include "install/tests/install_test_support.h"
#include "platform/process_log.h"
#include "startup/crash_handler.h"
#include "telemetry/analytics_endpoints.h"
#include "telemetry/installer_events.h"
#include "telemetry/statistics_store.h"

namespace {

struct Options {
    std::string kind;
    bool fork = false;
    bool noTask = false;
    bool afterManager = false;
    std::string server;
    std::vector<std::string> collectors;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    if (argc < 2) {
        return false;
    }
    options.kind = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--fork") {
            options.fork = true;
        } else if (argument == "--no-task") {
            options.noTask = true;
        } else if (argument == "--after-manager") {
            options.afterManager = true;
        } else if (argument.rfind("--server=", 0) == 0) {
            options.server = argument.substr(9);
        } else if (argument.rfind("--collector=", 0) == 0) {
            options.collectors.push_back(argument.substr(12));
        } else {
            return false;
        }
    }
    return true;
}

void SetUpTasks(KivMgr& manager, const Options& options) {
    InstallerState state = manager.State();
    UseDemoProduct(state, std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp"));
    // Nothing listens there: the package size query gives 0 at once.
    state.product.downurl.url = u"http://127.0.0.1:9/lumio.run";
    DependentItem dependent;
    dependent.productId = u"20001";
    dependent.urlDown = u"http://127.0.0.1:9/dependent.run";
    dependent.md5 = u"0123456789ABCDEF0123456789ABCDEF";
    dependent.forceInstall = u"true";
    // The fork instance installs only the dependents marked for it.
    dependent.forkInstall = options.fork ? u"1" : u"0";
    state.product.dependents = {dependent};
    manager.UpdateState([&](InstallerState& current) { current = state; });
    manager.BuildProductAndDepentTask();
    if (options.fork) {
        StatSetBindForced(20001, true);
    }
}

void SetUpTelemetry(const Options& options) {
    StatStore& statistics = Statistics();
    statistics.SetReportBaseUrl(Utf8ToWide(options.server));
    statistics.SetEnabled(true);
    statistics.SetDependentMode(options.fork);
    StatSetText("client_sign", u"crash-test-sign");
    StatSetText("product_id", u"10734");
    AnalyticsEndpoints endpoints;
    if (options.collectors.size() >= 2) {
        endpoints.collectorPrimary = options.collectors[0];
        endpoints.collectorSecondary = options.collectors[1];
    }
    endpoints.productWeb = options.server;
    SetAnalyticsEndpoints(endpoints);
    SetAnalyticsProductInfo({"10734", "2.1.0", "chan7", "Velmora", "it"});
    InitAnalytics(kAnalyticsProject, kAnalyticsTid);
}

// The crashes, each in a function of its own that the compiler keeps.
// The address comes from a volatile, so that the compiler cannot see the fault coming.
volatile std::uintptr_t badAddress = 16;

// Not watched by the thread sanitizer: two threads that crash at once write the same address, which it
// would report as a race before the processor faults.
__attribute__((noinline, no_sanitize("thread"))) void WriteThroughBadPointer() {
    *reinterpret_cast<volatile int*>(badAddress) = 1;
}

__attribute__((noinline)) void CallThroughNullPointer() {
    void (*volatile function)() = nullptr;
    function();
}

// The undefined-behaviour sanitizer would catch the division before the processor faults.
__attribute__((noinline, no_sanitize("undefined"))) int DivideByZero() {
    volatile int zero = 0;
    volatile int dividend = 1000;
    return dividend / zero;
}

volatile bool keepRecursing = true;

__attribute__((noinline)) int Recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return keepRecursing ? Recurse(depth + 1) + frame[0] : 0;
}

void HoldStatisticsLockForever(std::atomic<bool>& held) {
    const StatStore::LockedValues locked = Statistics().LockValues();
    held = true;
    for (;;) {
        ::pause();
    }
}

int Crash(const std::string& kind) {
    if (kind == "access") {
        WriteThroughBadPointer();
    } else if (kind == "null-call") {
        CallThroughNullPointer();
    } else if (kind == "divide") {
        return DivideByZero();
    } else if (kind == "abort") {
        std::abort();
    } else if (kind == "stack-overflow") {
        return Recurse(0);
    } else if (kind == "worker-stack-overflow") {
        std::thread worker = StartThread([] { Recurse(0); });
        worker.join();
    } else if (kind == "download-stack-overflow") {
        SizedThread connection;
        if (connection.Start(256 * 1024, [] { Recurse(0); })) {
            connection.Join();
        }
    } else if (kind == "statistics-lock") {
        std::atomic<bool> held{false};
        std::thread holder(HoldStatisticsLockForever, std::ref(held));
        while (!held) {
            std::this_thread::yield();
        }
        WriteThroughBadPointer();
        holder.join();
    } else if (kind == "log-lock") {
        // The fault comes inside the log's formatting, while this thread holds the log's lock.
        LogInfo("a text that is not there: %s", reinterpret_cast<const char*>(badAddress));
    } else if (kind == "wait") {
        static constexpr char kReady[] = "ready\n";
        if (::write(STDERR_FILENO, kReady, sizeof(kReady) - 1) < 0) {
            return 2;
        }
        // Short sleeps rather than pause(): a sanitizer runtime that holds a signal back hands it over
        // when an intercepted call such as nanosleep returns.
        for (;;) {
            const timespec pause{0, 20'000'000};
            ::nanosleep(&pause, nullptr);
        }
    } else if (kind == "two-threads") {
        std::atomic<bool> go{false};
        std::thread other([&go] {
            while (!go) {
            }
            WriteThroughBadPointer();
        });
        go = true;
        WriteThroughBadPointer();
        other.join();
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(
            stderr,
            "usage: crash_test_program KIND [--fork] [--no-task] [--server=URL] [--collector=URL]...\n");
        return 2;
    }
    InitLog(options.fork ? "vlForkKIV.log" : "vlKIV.log");
    LogInfo("crash test program, kind=[%s], fork=[%d].", options.kind.c_str(), options.fork ? 1 : 0);
    {
        KivMgr manager;
        const CrashHandlerInstallation crashHandler = InstallCrashHandler(manager);
        if (!crashHandler) {
            return 3;
        }
        manager.SetForkMode(options.fork);
        SetUpTelemetry(options);
        if (!options.noTask) {
            SetUpTasks(manager, options);
        }
        if (!options.afterManager) {
            return Crash(options.kind);
        }
    }
    return Crash(options.kind);
}
