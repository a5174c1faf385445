// kiv-download: downloads one file through the download engine, exactly as the installer does (same
// segments, resume file, retries and MD5 check), for scripts, the tests and the benchmark.
//
//   kiv-download --url <url> --out <folder> [--name <file>] [--md5 <hex,hex>]
//                [--resolve <host>=<ip>,<ip>,...] [--log <file>] [--ca-file <pem>]
//   kiv-download --help
//
// Exit status: 0 when the file is in place, otherwise the task's result code (2: a wrong command line).
// SIGINT, SIGTERM and SIGHUP stop the task cleanly: its resume file keeps what has arrived. A run on a
// file that another run (or download) works on waits for it to end, and says so.
#include <arpa/inet.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "download/downloader.h"
#include "download/host_resolver.h"
#include "download_options.h"
#include "foundation/text_convert.h"
#include "net/curl_request.h"
#include "platform/folders.h"
#include "platform/process_log.h"

namespace {

constexpr int kTaskId = 1;
constexpr int kUsageError = 2;

// Reports the task on standard error, about once a second, and waits for its end.
class ConsoleCallback final : public ns_TOV::IDownloaderManagerCallBack {
  public:
    void OnFileName(int, std::u16string_view) override {}
    void OnFileSize(int, std::int64_t) override {}
    void OnProgress(int, std::int64_t downloaded, std::int64_t total, std::uint32_t speed) override {
        const auto now = std::chrono::steady_clock::now();
        const std::lock_guard<std::mutex> guard(lock_);
        if (now - lastPrint_ < std::chrono::seconds(1)) {
            return;
        }
        lastPrint_ = now;
        std::fprintf(stderr, "kiv-download: %.1f / %.1f MiB, %.1f MiB/s\n", downloaded / 1048576.0,
                     total / 1048576.0, speed / 1048576.0);
    }
    void OnDownloadSucceeded(int) override { End(0); }
    void OnDownloadFailed(int, int result) override { End(result); }
    void OnStatus(const DownloadEventRecord& record, int subKind) override {
        if (subKind == 3) {
            std::fprintf(stderr, "kiv-download: another download works on %s, waiting for it to end\n",
                         record.text.c_str());
        }
    }
    void OnDownloadStarted(int) override {}
    void OnCdnAddress(int, std::string_view) override {}
    void OnRetryTips(int, int attempt) override {
        if (attempt > 0) {
            std::fprintf(stderr, "kiv-download: attempt %d\n", attempt + 1);
        }
    }
    void OnDownloadNotice(int, int attempt, int result) override {
        if (result != 0) {
            std::fprintf(stderr, "kiv-download: attempt %d ended with result %d\n", attempt + 1, result);
        }
    }
    void OnFileMd5(int, std::string_view) override {}
    void OnMd5Matched(int) override {}
    void OnPackageOptionFailed(int, int step, int systemError) override {
        std::fprintf(stderr, "kiv-download: file step %d failed, error %d\n", step, systemError);
    }
    void OnGetPackageInfoFailed(int, int kind) override {
        std::fprintf(stderr, "kiv-download: host preparation failed (%d)\n", kind);
    }
    void OnClearDnsCache(int, int) override {}
    void OnQueryDns(int, std::string_view, std::string_view) override {}
    void OnPrepareDownload(int) override {}

    // The task's result once it has ended within the bound, else -1.
    int WaitForEnd(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> guard(lock_);
        ended_.wait_for(guard, bound, [this] { return result_ >= 0; });
        return result_;
    }

  private:
    void End(int result) {
        {
            const std::lock_guard<std::mutex> guard(lock_);
            if (result_ < 0) {
                result_ = result;
            }
        }
        ended_.notify_all();
    }

    std::mutex lock_;
    std::condition_variable ended_;
    int result_ = -1;
    std::chrono::steady_clock::time_point lastPrint_{};
};

std::u16string WithTrailingSlash(std::string folder) {
    if (folder.back() != '/') {
        folder += '/';
    }
    return Utf8ToWide(folder);
}

// A resolver that knows the given addresses for the host without asking anyone, and asks the system
// about any other name.
std::unique_ptr<HostResolver> MakeSeededResolver(const DownloadOptions& options) {
    HostResolverConfig config = HostResolverConfig::FromBuild();
    std::vector<std::uint32_t> addresses;
    for (const auto& text : options.resolveAddresses) {
        in_addr parsed{};
        ::inet_pton(AF_INET, text.c_str(), &parsed);
        addresses.push_back(parsed.s_addr);
    }
    config.systemLookup = [host = options.resolveHost, addresses](const std::string& name) {
        std::string lower = name;
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return lower == host ? addresses : LookUpHostWithSystem(name);
    };
    return std::make_unique<HostResolver>(std::move(config));
}

}  // namespace

int main(int argc, char** argv) {
    DownloadOptions options;
    std::string error;
    if (!ParseDownloadOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "kiv-download: %s\n%s", error.c_str(), kDownloadUsage);
        return kUsageError;
    }
    if (options.help) {
        std::fputs(kDownloadUsage, stdout);
        std::fputs("\n", stdout);
        std::fputs(kDownloadHelp, stdout);
        return 0;
    }
    if (!options.caFile.empty()) {
        SetTrustedCaFile(options.caFile);
    }
    if (!CreatePrivateFolderTree(options.out)) {
        std::fprintf(stderr, "kiv-download: cannot make the folder %s\n", options.out.c_str());
        return kResultNoSaveFolder;
    }
    // Blocked before anything starts a thread (the log, the engine, libcurl): every thread inherits the
    // mask, so that only the waiting loop below sees the signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    if (!options.log.empty()) {
        // The process log lives in the installer's private log folder; only its file name is chosen.
        const std::size_t slash = options.log.rfind('/');
        const std::string name = slash == std::string::npos ? options.log : options.log.substr(slash + 1);
        if (name.empty() || !InitLog(name)) {
            std::fprintf(stderr, "kiv-download: the log cannot be written\n");
        } else {
            std::fprintf(stderr, "kiv-download: log in %sVelmora/KIV/%s (kept under a dated name at exit)\n",
                         WideToUtf8(TempFolder()).c_str(), name.c_str());
        }
    }

    // Declared before the engine, so that it outlives every connection.
    std::unique_ptr<HostResolver> resolver;
    ns_TOV::DownloaderManagerOptions engineOptions;
    if (!options.resolveHost.empty()) {
        resolver = MakeSeededResolver(options);
        engineOptions.tasks.resolver = resolver.get();
    }
    ConsoleCallback callback;
    int result = -1;
    {
        const auto engine = ns_TOV::CreateDownloaderManager(std::move(engineOptions));
        engine->SetCallback(&callback);
        if (engine->CreateTask(Utf8ToWide(options.url), WithTrailingSlash(options.out),
                               Utf8ToWide(options.name), kTaskId, u"", Utf8ToWide(options.md5), 0) < 0) {
            std::fprintf(stderr, "kiv-download: the task was refused\n");
            return kUsageError;
        }
        bool stopping = false;
        while ((result = callback.WaitForEnd(std::chrono::milliseconds(200))) < 0) {
            const timespec poll{0, 0};
            const int signal = sigtimedwait(&stopSignals, nullptr, &poll);
            if (signal > 0 && !stopping) {
                std::fprintf(stderr, "kiv-download: stopping\n");
                engine->RemoveTask(kTaskId);
                stopping = true;
            }
        }
        // The engine stops and joins its threads here.
    }
    if (result == 0) {
        std::fprintf(stderr, "kiv-download: done\n");
    } else {
        std::fprintf(stderr, "kiv-download: failed with result %d\n", result);
    }
    ShutdownLog();
    return result;
}
