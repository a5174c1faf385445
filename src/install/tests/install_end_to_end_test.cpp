// The whole install sequence without a window, against the services emulator: the configuration server's
// document names a product, a forced dependent, an optional dependent whose package is missing, a
// dependent for the fork instance and a framework prerequisite; the CDN serves the demo package installer
// under each name. The demo package installs into the private machine, registers itself and reports its
// progress to a window handle of the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/harness.h"
#include "emulator/test_certificates.h"
#include "foundation/md5.h"
#include "foundation/text_convert.h"
#include "install/kiv_mgr.h"
#include "install/run_exe.h"
#include "install/tests/install_test_support.h"
#include "net/curl_request.h"
#include "platform/folders.h"
#include "platform/window_message.h"
#include "telemetry/installer_events.h"
#include "telemetry/statistics_report.h"
#include "testing/logged_machine.h"
#include "testing/machine_registry.h"
#include "testing/proxy_scope.h"
#include "testing/telemetry_emulator.h"
#include "testing/tiny_proxy.h"

namespace {

// The time zone is loaded once, before any thread runs: the process log's thread reads local times while
// the analytics client calls tzset(), and the sanitizer cannot see the C library's own lock around that.
class TimeZoneLoadedFirst : public ::testing::Environment {
  public:
    void SetUp() override { tzset(); }
};
[[maybe_unused]] ::testing::Environment* const kTimeZone =
    ::testing::AddGlobalTestEnvironment(new TimeZoneLoadedFirst);

constexpr std::int32_t kMainId = 10734;
constexpr std::int32_t kCodecsId = 10756;
constexpr std::int32_t kExtrasId = 20001;
constexpr char kWrongMd5[] = "0123456789ABCDEF0123456789ABCDEF";

std::string RuntimeDocument(const std::string& mainMd5, bool withFramework,
                            const std::string& moreDependents) {
    const std::string framework =
        withFramework
            ? "<netfx_minver>4.5</netfx_minver><netfxlite_url>{cdn_url:1}/pkgs/ndp.run</netfxlite_url>"
            : "";
    return R"(<vlrp><downloader><runtime>
<version>5.2.0</version>
<download_url>{cdn_url}/pkgs/lumio.run</download_url>
<md5>)" + mainMd5 +
           R"(</md5>
<filesize>{size:pkgs/lumio.run}</filesize>
)" + framework +
           R"(
<install_url>{config_url}/thanks.html</install_url>
</runtime><bind>
<item><ProductID>10756</ProductID><ProductName>Velmora Codec Pack</ProductName><ProductExe>velmora-codecs</ProductExe>
  <Url_Down>{cdn_url:2}/pkgs/codecs.run</Url_Down><md5>{md5:pkgs/codecs.run}</md5>
  <ForceInstall>true</ForceInstall><ForkInstall>0</ForkInstall></item>
<item><ProductID>20001</ProductID><ProductName>Velmora Extras</ProductName>
  <Url_Down>{cdn_url:3}/pkgs/missing.run</Url_Down><ForceInstall>false</ForceInstall></item>
<item><ProductID>10819</ProductID><ProductName>Velmora Orbisto</ProductName><ProductExe>orbisto</ProductExe>
  <Url_Down>{cdn_url}/pkgs/orb.run</Url_Down><ForceInstall>true</ForceInstall><ForkInstall>1</ForkInstall></item>
)" + moreDependents +
           R"(</bind></downloader></vlrp>)";
}

// The recorded command line (a JSON array text) of the demo package run with that product switch.
std::string RecordedArgv(const std::string& recordPath, const std::string& needle) {
    for (const auto& line : FileLines(recordPath)) {
        if (line.find(needle) != std::string::npos) {
            return line;
        }
    }
    return {};
}

// The event text of a copy-data message: UTF-16LE.
std::u16string EventText(const WindowMessage& message) {
    std::u16string text(message.data.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(message.data[2 * i] | (message.data[2 * i + 1] << 8));
    }
    return text;
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

class InstallEndToEnd : public ::testing::Test {
  protected:
    InstallEndToEnd()
        : record_("KIV_DEMO_RECORD", dir_ / "demo-record.jsonl"),
          // Package installers get log and host information paths with blanks and non-ASCII letters.
          temp_("TMPDIR", machine_.Folder("temp folder \xc3\xb9")),
          channel_([this](const WindowMessage& message) {
              // As the window does: a package installer's event text goes to the run's statistics.
              if (message.message == 0x4A) {
                  statistics_.AddEventRemark(EventText(message));
              }
              std::lock_guard guard(messagesLock_);
              messages_.push_back(message);
          }) {}

    ~InstallEndToEnd() override {
        ShutdownAnalytics();
        SetTrustedCaFile("");
    }

    // moreDependents: further <item> elements for the dependents' list. cdnTls: the CDN serves https
    // with a certificate of a test authority that the process trusts while the test runs.
    void StartServices(const std::string& mainMd5, bool withFramework = true,
                       const std::string& moreDependents = "", bool cdnTls = false) {
        const std::string packages = dir_ / "cdn/pkgs";
        ASSERT_TRUE(CreatePrivateFolderTree(packages));
        const std::string demo = ReadFileBytes(KIV_DEMO_PACKAGE);
        ASSERT_FALSE(demo.empty());
        for (const char* name : {"lumio.run", "codecs.run", "orb.run", "ndp.run"}) {
            WriteFileBytes(packages + "/" + name, demo);
        }
        std::string tls;
        if (cdnTls) {
            std::string error;
            ASSERT_TRUE(MakeTestCertificates(dir_.path(), certificates_, &error)) << error;
            SetTrustedCaFile(certificates_.caFile);
            tls = R"("tls":{"cert":)" + JsonText(certificates_.certFile) + R"(,"key":)" +
                  JsonText(certificates_.keyFile) + "},";
        }
        const std::string scenario =
            "{" + tls + R"("config_server":{"runtime":{"*":{"xml":)" +
            JsonText(!runtime_.empty() ? runtime_ : RuntimeDocument(mainMd5, withFramework, moreDependents)) +
            R"(}}},"statistics":{},"analytics":{},"cdn":{"addresses":["127.0.0.2","127.0.0.3","127.0.0.4","127.0.0.5"],)" +
            (cdnTls ? R"("tls":true,)" : "") + cdnOptions_ + R"("root":)" + JsonText(dir_ / "cdn") + "}}";
        std::string error;
        emulator_ = ServicesEmulator::Start(scenario, &error);
        ASSERT_TRUE(emulator_) << error;
        UseEmulatorForAnalytics(*emulator_);
        SetAnalyticsProductInfo({"10734", "5.2.0", "site", "Velmora", "it"});
        InitAnalytics(kAnalyticsProject, kAnalyticsTid);

        statistics_.SetReportBaseUrl(Utf8ToWide(emulator_->ServerHost()));
        statistics_.SetEnabled(true);
        statistics_.SetText("client_sign", u"TESTSIGN");
        statistics_.SetText("product_id", u"10734");

        // The fork instance is a script that appends its command line, one argument a line, for every
        // launch.
        forkRecord_ = dir_ / "fork-argv.txt";
        forkProgram_ = dir_ / "fork instance \xc3\xa8.sh";
        WriteFileBytes(forkProgram_,
                       "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" >> " + Quoted(forkRecord_) + "\n");
        ::chmod(forkProgram_.c_str(), 0755);

        KivMgrServices services = TestServices(statistics_, false);
        services.forkExecutable = forkProgram_;
        // Fewer and shorter attempts inside each download, so that a package that can never pass fails fast.
        services.downloader.tasks.timings.attempts = 2;
        services.downloader.tasks.timings.retryPause = std::chrono::milliseconds(100);
        if (clocked_) {
            services.now = [this] { return clock_.load(); };
        }
        manager_ = std::make_unique<KivMgr>(services);
        window_ = std::make_unique<RetryingWindow>(*manager_);
        manager_->SetNotifyHandler(window_.get());
        manager_->SetMainWindow(channel_.Handle());

        InstallerState state = manager_->State();
        UseDemoProduct(state, machine_.Folder("work"));
        installPath_ = machine_.Folder("my apps \xc3\xa0") + "/";
        state.run.installPath = Utf8ToWide(installPath_);
        state.run.selectLang = u"Italiano";
        ProductConfig& product = state.product;
        // The codec pack is started after the installation, so it is installed into a folder of its own
        // and the product goes with it.
        product.startupProduct = u"10756";
        product.serverHost = Utf8ToWide(emulator_->ServerHost());
        product.downurl.url = u"http://127.0.0.2:9/unused.run";
        manager_->UpdateState([&](InstallerState& current) { current = state; });
    }

    // The run as the window's workers drive it.
    bool RunInstall(std::chrono::seconds bound = std::chrono::seconds(240)) {
        manager_->PrepareDown();
        manager_->BuildInstallPara({u"it"});
        for (const std::int32_t kind : {kKindDotNet, kKindDependent, kKindProduct}) {
            manager_->StartDownTask(kind);
        }
        return window_->RunInstallWorker(bound);
    }

    // The command lines the fork instance was launched with so far, each without the program.
    std::vector<std::vector<std::string>> ForkLaunches() const {
        std::vector<std::vector<std::string>> launches;
        for (const auto& line : FileLines(forkRecord_)) {
            if (line == forkProgram_) {
                launches.emplace_back();
            } else if (!launches.empty()) {
                launches.back().push_back(line);
            }
        }
        return launches;
    }
    // The fork launches once one has recorded all its arguments.
    std::vector<std::vector<std::string>> WaitForForkLaunch() const {
        EXPECT_TRUE(WaitUntil([&] {
            const auto launches = ForkLaunches();
            return !launches.empty() && launches[0].size() >= 4;
        }));
        return ForkLaunches();
    }
    // How often the manager started the fork instance, from its log (written before the start returns).
    std::size_t ForkStarts() const {
        const std::string log = machine_.Log().Text();
        std::size_t count = 0;
        for (auto at = log.find("Fork install dependent:"); at != std::string::npos;
             at = log.find("Fork install dependent:", at + 1)) {
            ++count;
        }
        return count;
    }

    std::vector<WindowMessage> Messages() {
        std::lock_guard guard(messagesLock_);
        return messages_;
    }

    PackageTask Task(std::int32_t id) const {
        PackageTask task;
        EXPECT_TRUE(manager_->FindTask(id, task)) << id;
        return task;
    }

    // The analytics records sent so far, once the event worker has handed them on.
    std::vector<std::string> AnalyticsRecords() {
        StopEventWorker();
        std::vector<std::string> records;
        for (const auto& post : emulator_->WaitForRequests("analytics", 1)) {
            records.insert(records.end(), post.records.begin(), post.records.end());
        }
        return records;
    }

    LoggedMachine machine_;
    TempDir dir_;
    TestCertificates certificates_;
    ScopedEnv record_;
    ScopedEnv temp_;
    // Before the channel, whose thread adds the installers' event texts to it until the channel is gone.
    StatStore statistics_;
    std::mutex messagesLock_;
    std::vector<WindowMessage> messages_;
    WindowMessageChannel channel_;
    std::unique_ptr<ServicesEmulator> emulator_;
    std::string forkRecord_;
    std::string forkProgram_;
    std::string installPath_;
    // The configuration server's document when set, instead of RuntimeDocument's.
    std::string runtime_;
    // More members of the CDN's scenario, each followed by a comma.
    std::string cdnOptions_;
    // When set, the manager reads the time from clock_, which moves only when the test moves it.
    bool clocked_ = false;
    std::atomic<std::int64_t> clock_{1'700'000'000};
    // The window outlives the manager, whose engine may still report while it stops.
    std::unique_ptr<RetryingWindow> window_;
    std::unique_ptr<KivMgr> manager_;
};

TEST_F(InstallEndToEnd, EverythingIsDownloadedInstalledAndReported) {
    // Slow enough that the downloads are still running when the test moves the clock.
    cdnOptions_ = R"("rate_limit":1000000,)";
    clocked_ = true;
    StartServices("{md5:pkgs/lumio.run}");
    const auto packageSize = static_cast<std::int64_t>(ReadFileBytes(KIV_DEMO_PACKAGE).size());
    constexpr std::int64_t kDownloadSeconds = 4;
    manager_->PrepareDown();
    manager_->BuildInstallPara({u"it"});
    for (const std::int32_t kind : {kKindDotNet, kKindDependent, kKindProduct}) {
        manager_->StartDownTask(kind);
    }
    // Every package's download has started at the first second; they end after the clock moved on (the
    // framework's retries download it again after that).
    const std::vector<std::int32_t> packages = {kDotNetTaskId, kMainId, kCodecsId};
    ASSERT_TRUE(WaitUntil([&] {
        return std::all_of(packages.begin(), packages.end(),
                           [&](std::int32_t id) { return Task(id).downloadStart != 0; });
    }));
    clock_ += kDownloadSeconds;
    ASSERT_TRUE(window_->RunInstallWorker(std::chrono::seconds(240)));

    // The task list and how each task ended.
    std::vector<std::int32_t> ids;
    for (const auto& task : manager_->Tasks()) {
        ids.push_back(task.productId);
    }
    EXPECT_EQ(ids, (std::vector<std::int32_t>{kDotNetTaskId, kMainId, kCodecsId, kExtrasId}));
    EXPECT_TRUE(manager_->HasForkDependents());
    EXPECT_EQ(Task(kMainId).installState, kStateDone);
    EXPECT_EQ(Task(kCodecsId).installState, kStateDone);
    EXPECT_EQ(Task(kExtrasId).downloadState, kStateFailed);
    EXPECT_EQ(Task(kExtrasId).installState, kStateNone);
    EXPECT_TRUE(manager_->IsMd5Matched(kMainId));
    EXPECT_EQ(Task(kMainId).fileVersion, u"3.2.1.5");
    // The framework's installer wants more than it gets: given up as done after two retries.
    const PackageTask dotnet = Task(kDotNetTaskId);
    EXPECT_EQ(dotnet.installState, kStateDone);
    EXPECT_EQ(dotnet.installAttempts, 2);
    EXPECT_EQ(window_->Retries(), 2);

    // The optional dependent's failure reached the window as success.
    bool extrasReported = false;
    for (const auto& finished : window_->FinishedTasks()) {
        if (finished.taskId == kExtrasId) {
            extrasReported = true;
            EXPECT_EQ(finished.code, 0);
        }
    }
    EXPECT_TRUE(extrasReported);

    // Installed into the chosen folder and registered.
    const std::string folder = installPath_ + "Velmora/Velmora Codec Pack/";
    EXPECT_TRUE(FileExists(folder + "lumio"));
    EXPECT_TRUE(FileExists(folder + "velmora-codecs"));
    EXPECT_EQ(WideToUtf8(ReadMachineString(u"Software\\Velmora\\Velmora Lumio", u"InstallName")),
              folder + "lumio");
    EXPECT_EQ(WideToUtf8(ReadMachineString(u"Software\\Velmora\\Velmora Codec Pack", u"Version")), "3.2.1.5");
    EXPECT_EQ(Task(kMainId).installedExePath, Utf8ToWide(folder + "lumio"));

    // The command lines the package installers received.
    const std::string record = dir_ / "demo-record.jsonl";
    const std::string temp = WideToUtf8(TempFolder());
    char window[16];
    std::snprintf(window, sizeof window, "%X", channel_.Handle());
    const std::string mainArgv = RecordedArgv(record, "/PID=10734");
    EXPECT_NE(mainArgv.find(R"("/VERYSILENT","/NOPAGE","/LANG=it","/LOG=)" + temp +
                            R"(KIV-Velmora Lumio.log","/installpath:",")" + folder + R"(","/DIR=)" + folder +
                            R"(","/KIVWIN=)" + window + R"(","/PID=10734"])"),
              std::string::npos)
        << mainArgv;
    const std::string codecsArgv = RecordedArgv(record, "/PID=10756");
    EXPECT_NE(
        codecsArgv.find(R"("/LOG=)" + temp + R"(KIV-Velmora Codec Pack.log","/KIVWIN=)" + window +
                        R"(","/PID=10756","/installpath:",")" + folder + R"(","/DIR=)" + folder + R"("])"),
        std::string::npos)
        << codecsArgv;
    EXPECT_TRUE(FileExists(temp + "KIV-Velmora Lumio.log"));
    EXPECT_NE(temp.find("temp folder \xc3\xb9"), std::string::npos);
    const std::string dotnetArgv = RecordedArgv(record, "ndp.run");
    EXPECT_NE(dotnetArgv.find(R"(ndp.run","/VERYSILENT","/NOPAGE"])"), std::string::npos) << dotnetArgv;

    // What the package installers told the window.
    ASSERT_TRUE(WaitUntil([&] {
        int done = 0;
        for (const auto& message : Messages()) {
            done += message.message == 1135 && message.wParam == 100 ? 1 : 0;
        }
        return done >= 2;
    }));
    // Event texts in the form the package installers send: {"pid":..,"event":..,"time":..,"data":..}.
    bool installedEvent = false;
    for (const auto& message : Messages()) {
        if (message.message == 0x4A) {
            const std::string text = WideToUtf8(EventText(message));
            installedEvent =
                installedEvent || (text.rfind(R"({"pid":10734,"event":"install_ok","time":")", 0) == 0 &&
                                   text.find(R"(","data":"Velmora Lumio"})") != std::string::npos);
        }
    }
    EXPECT_TRUE(installedEvent);

    // The fork instance, started once, after every download had succeeded (the optional dependent's
    // failure aside), with the product's version.
    const auto launches = WaitForForkLaunch();
    EXPECT_FALSE(manager_->ForkInstallDependents()) << "a second start in the same run";
    EXPECT_EQ(ForkStarts(), 1u);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0], (std::vector<std::string>{"OnlyForkInstallDependent=1", "HostLang=Italiano",
                                                     "HostVersion=3.2.1.5",
                                                     "HostHwnd=" + std::to_string(channel_.Handle())}));

    // The statistics of the run.
    ASSERT_TRUE(manager_->CollectStatistics());
    EXPECT_EQ(statistics_.Get("installstatus"), "3");
    EXPECT_EQ(statistics_.Get("downstatus"), "3");
    EXPECT_EQ(statistics_.Get("prodcutver"), "3.2.1.5");
    EXPECT_EQ(statistics_.Get("xmlprodcutver"), "5.2.0");
    EXPECT_EQ(statistics_.Get("dotnetinstallstate"), "3");
    EXPECT_EQ(statistics_.Get("matchmd5_10734"), "1");
    EXPECT_EQ(statistics_.Get("install_err_9876"), "2");
    EXPECT_EQ(statistics_.Get("downpackagebits"), "32");
    EXPECT_EQ(statistics_.Get("packagesize"), std::to_string(packageSize));
    EXPECT_EQ(statistics_.Get("downtime"), std::to_string(kDownloadSeconds));
    // The three packages' bytes over the seconds from the first start to the last end.
    EXPECT_EQ(statistics_.Get("downspeed"), std::to_string(3 * packageSize / kDownloadSeconds));
    EXPECT_FALSE(statistics_.Get("filemd5_10734").empty());
    EXPECT_EQ(statistics_.BindTasks().at(kCodecsId).version, "3.2.1.5");
    EXPECT_NE(statistics_.BindTasks().at(kExtrasId).downloadFailure, 0);
    EXPECT_FALSE(statistics_.CdnUrls().empty());
    SendStatisticsReport({.statistics = &statistics_});
    const auto reports = emulator_->WaitForRequests("statistics", 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, 200) << reports[0].note;
    const std::string& body = reports[0].body;
    EXPECT_NE(body.find(R"("product_id":"10734")"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("installstate":"2000")"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("downstate":"1000")"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("packagesize":")" + std::to_string(packageSize) + "\""), std::string::npos)
        << body;
    EXPECT_NE(body.find(R"("downtime":"4")"), std::string::npos) << body;
    EXPECT_NE(body.find("pkgs/lumio.run"), std::string::npos) << body;
    // The installers' event texts, condensed, among the event remarks.
    const auto remark2 = body.find(R"("remark2":")");
    ASSERT_NE(remark2, std::string::npos) << body;
    const std::string remarks = body.substr(remark2, body.find("\",\"", remark2 + 11) - remark2);
    EXPECT_NE(remarks.find(R"({10734:\"install_ok,)"), std::string::npos) << remarks;
    EXPECT_NE(remarks.find(R"(,Velmora Lumio\"})"), std::string::npos) << remarks;
    EXPECT_NE(remarks.find(R"({10756:\"install_ok,)"), std::string::npos) << remarks;

    // The analytics events of the downloads and installations.
    const std::vector<std::string> records = AnalyticsRecords();
    // The records that hold every one of the texts.
    const auto count = [&](const std::vector<std::string>& needles) {
        return std::count_if(records.begin(), records.end(), [&](const std::string& each) {
            return std::all_of(needles.begin(), needles.end(), [&](const std::string& needle) {
                return each.find(needle) != std::string::npos;
            });
        });
    };
    const std::string cdn = R"("domain":")" + emulator_->CdnUrls()[0].substr(7) + "\"";
    EXPECT_EQ(count({R"("event":"downloader_download")", R"("type":"product")", R"("state":"begin")", cdn}),
              1);
    EXPECT_EQ(count({R"("event":"downloader_download")", R"("type":"product")", R"("state":"finish")", cdn,
                     R"("times":1)"}),
              1);
    EXPECT_EQ(count({R"("event":"downloader_install")", R"("type":"product")", R"("state":"finish")",
                     R"("error_code":0)"}),
              1);
    // The framework's installation is reported done after its second retry, with no error.
    EXPECT_EQ(count({R"("event":"downloader_install")", R"("type":"donet")", R"("state":"finish")",
                     R"("times":3)", R"("error_code":0)"}),
              1);
    EXPECT_EQ(count({R"("event":"downloader_install")", R"("type":"depend")", R"("state":"begin")"}), 1);
}

// Where only the user's proxy leads out: the configuration, every package over https through CONNECT
// tunnels, the analytics and the statistics report all go through it, and the run succeeds.
TEST_F(InstallEndToEnd, EverythingGoesThroughTheUsersProxy) {
    std::string error;
    const auto proxy = TinyProxy::Start({"kiv", "s3cret"}, &error);
    ASSERT_TRUE(proxy) << error;
    const ScopedProcessProxy route(
        {{"http_proxy", proxy->Url("kiv:s3cret")}, {"https_proxy", proxy->Url("kiv:s3cret")}});
    StartServices("{md5:pkgs/lumio.run}", true, "", true);
    ASSERT_TRUE(RunInstall());
    EXPECT_EQ(Task(kMainId).installState, kStateDone);
    EXPECT_EQ(Task(kCodecsId).installState, kStateDone);
    EXPECT_TRUE(manager_->IsMd5Matched(kMainId));
    ASSERT_TRUE(manager_->CollectStatistics());
    SendStatisticsReport({.statistics = &statistics_});
    ASSERT_EQ(emulator_->WaitForRequests("statistics", 1).size(), 1u);
    EXPECT_FALSE(AnalyticsRecords().empty());

    const std::vector<std::string> lines = proxy->RequestLines();
    const auto count = [&lines](const std::string& prefix) {
        return std::count_if(lines.begin(), lines.end(),
                             [&prefix](const std::string& line) { return line.starts_with(prefix); });
    };
    EXPECT_GE(count("GET " + emulator_->ServerHost()), 1) << "the configuration";
    EXPECT_GE(count("POST " + emulator_->ServerHost()), 1) << "the statistics report";
    EXPECT_GE(count("POST " + emulator_->AnalyticsHosts()[0].url), 1) << "the analytics";
    const std::string cdnHost = emulator_->CdnUrls()[0].substr(std::string("https://").size());
    EXPECT_GE(count("CONNECT " + cdnHost + " HTTP/1.1"), 2) << "the main package's site check and connection";
    // Every package request the CDN saw came through a tunnel: none went to it directly.
    EXPECT_EQ(static_cast<std::size_t>(std::count_if(
                  lines.begin(), lines.end(),
                  [](const std::string& line) { return line.starts_with("CONNECT 127.0.0."); })),
              emulator_->Requests("cdn").size());
}

// Run elevated, the installer takes the proxy from the desktop user's processes above it; the fork
// instance, started through a double fork, has none above it. It is handed the main instance's decision
// (here only in the process's decision, as a session's variable would be), and its requests take the
// same proxy.
TEST_F(InstallEndToEnd, TheForkInstanceGoesThroughTheProxyOfTheMainInstance) {
    std::string error;
    const auto proxy = TinyProxy::Start({"kiv", "s3cret"}, &error);
    ASSERT_TRUE(proxy) << error;
    std::vector<std::unique_ptr<ScopedEnv>> noOwnProxy;
    for (const std::string& name : ProxySettings::VariableNames()) {
        noOwnProxy.push_back(std::make_unique<ScopedEnv>(name.c_str(), ""));
    }
    const ScopedProcessProxy route({{"http_proxy", proxy->Url("kiv:s3cret")}});
    StartServices("{md5:pkgs/lumio.run}", false);
    const std::string probeUrl = emulator_->ServerHost() + "fork-probe";
    const ScopedEnv probe("KIV_TEST_FORK_PROBE_URL", probeUrl);
    WriteFileBytes(forkProgram_, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" >> " + Quoted(forkRecord_) +
                                     "\nexec " + Quoted(KIV_FORK_PROXY_PROBE) + "\n");
    ASSERT_TRUE(RunInstall());
    ASSERT_EQ(WaitForForkLaunch().size(), 1u);
    EXPECT_TRUE(WaitUntil([&] {
        const std::vector<std::string> lines = proxy->RequestLines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.starts_with("GET " + probeUrl); });
    })) << "the fork instance's request went out directly";
    EXPECT_EQ(machine_.Log().Text().find("s3cret"), std::string::npos);
}

TEST_F(InstallEndToEnd, APackageThatFailsItsMd5IsNeverRun) {
    StartServices(kWrongMd5);
    EXPECT_FALSE(RunInstall());
    const PackageTask main = Task(kMainId);
    EXPECT_EQ(main.downloadState, kStateFailed);
    EXPECT_EQ(main.downloadError, 11);
    EXPECT_EQ(main.installState, kStateNone);
    EXPECT_EQ(window_->Retries(), RetryingWindow::kRetryBudget);
    EXPECT_TRUE(RecordedArgv(dir_ / "demo-record.jsonl", "/PID=10734").empty());
    EXPECT_FALSE(FileExists(installPath_ + "Velmora/Velmora Codec Pack/lumio"));
    EXPECT_TRUE(ReadMachineString(u"Software\\Velmora\\Velmora Lumio", u"InstallName").empty());
    // Every retry downloaded the package again and tested it again, until the budget was spent.
    const auto finished = window_->FinishedTasks();
    const auto md5Failures = std::count_if(finished.begin(), finished.end(), [](const auto& each) {
        return each.taskId == kMainId && each.code == 11;
    });
    EXPECT_GE(md5Failures, 2);
    EXPECT_EQ(std::count_if(finished.begin(), finished.end(),
                            [](const auto& each) { return each.taskId == kMainId && each.code == 0; }),
              0);
}

// The product's and the codec pack's addresses end in the same file name: each task still downloads,
// checks and runs a package file of its own, never the other task's.
TEST_F(InstallEndToEnd, PackagesWithOneFileNameKeepFilesOfTheirOwn) {
    const std::string demo = ReadFileBytes(KIV_DEMO_PACKAGE);
    ASSERT_FALSE(demo.empty());
    // Two different packages (bytes after the program do not change what it does) under one name.
    const std::map<std::string, std::string> packages = {{"pkgs/lumio/setup.run", demo + "lumio"},
                                                         {"pkgs/codecs/setup.run", demo + "codecs"}};
    for (const auto& [path, bytes] : packages) {
        ASSERT_TRUE(CreatePrivateFolderTree(dir_ / ("cdn/" + path.substr(0, path.rfind('/')))));
        WriteFileBytes(dir_ / ("cdn/" + path), bytes);
    }
    runtime_ = R"(<vlrp><downloader><runtime><version>5.2.0</version>
<download_url>{cdn_url}/pkgs/lumio/setup.run</download_url><md5>{md5:pkgs/lumio/setup.run}</md5>
</runtime><bind>
<item><ProductID>10756</ProductID><ProductName>Velmora Codec Pack</ProductName><ProductExe>velmora-codecs</ProductExe>
  <Url_Down>{cdn_url:2}/pkgs/codecs/setup.run</Url_Down><md5>{md5:pkgs/codecs/setup.run}</md5>
  <ForceInstall>true</ForceInstall><ForkInstall>0</ForkInstall></item>
</bind></downloader></vlrp>)";
    StartServices("", false);
    ASSERT_TRUE(RunInstall());

    const PackageTask main = Task(kMainId);
    const PackageTask codecs = Task(kCodecsId);
    EXPECT_NE(main.installerPath, codecs.installerPath);
    EXPECT_TRUE(manager_->IsMd5Matched(kMainId));
    EXPECT_TRUE(manager_->IsMd5Matched(kCodecsId));
    const std::string record = dir_ / "demo-record.jsonl";
    for (const auto& [task, served] : {std::pair{main, packages.at("pkgs/lumio/setup.run")},
                                       std::pair{codecs, packages.at("pkgs/codecs/setup.run")}}) {
        const std::string path = WideToUtf8(task.installerPath);
        EXPECT_EQ(task.installState, kStateDone) << path;
        EXPECT_EQ(ReadFileBytes(path), served) << "the file that was run is the task's own: " << path;
        // The path that ran is the task's file (the demo package records its own path first).
        const std::string argv = RecordedArgv(record, "/PID=" + std::to_string(task.productId));
        EXPECT_NE(argv.find(R"("argv":[)" + Quoted(path) + ","), std::string::npos) << argv;
    }
    // The same task finds the same folder again in the next run.
    EXPECT_EQ(main.folder, TaskFolder(manager_->State().configFolder, kMainId));
}

// Two tasks with one product id would share one file: no download of the run starts.
TEST_F(InstallEndToEnd, TasksThatWouldShareAFileStartNoDownload) {
    StartServices("{md5:pkgs/lumio.run}", false,
                  R"(<item><ProductID>10756</ProductID><ProductName>Velmora Codec Pack</ProductName>
  <Url_Down>{cdn_url:2}/pkgs/codecs.run</Url_Down><ForceInstall>true</ForceInstall></item>)");
    // The embedded configuration names the same product twice.
    manager_->UpdateState([](InstallerState& state) {
        DependentItem twin;
        twin.productId = u"10734";
        twin.urlDown = u"http://127.0.0.2:9/twin.run";
        state.product.dependents.push_back(twin);
    });
    EXPECT_FALSE(RunInstall(std::chrono::seconds(60)));
    for (const auto& task : manager_->Tasks()) {
        EXPECT_NE(task.downloadState, kStateDone) << task.productId << " " << WideToUtf8(task.folder);
        EXPECT_EQ(task.installState, kStateNone) << task.productId;
    }
    EXPECT_EQ(Task(kMainId).downloadError, 17);
    // The size probes before the downloads ask with HEAD; a download's first request is a GET.
    for (const auto& request : emulator_->Requests("cdn")) {
        EXPECT_NE(request.method, "GET") << request.target;
    }
    EXPECT_TRUE(machine_.Log().Contains("download task has no folder of its own, task_id=[10734]"));
}

// The configuration server's document cannot be used: the run falls back to the embedded configuration's
// address, and the MD5 the embedded configuration gives for it decides what may run. Without one the
// package runs only at the size the server announced, with a warning in the log. Servers send the MD5 in
// either case: a lower-case one is read as the same digest.
struct EmbeddedFallback {
    const char* name;
    bool md5Given;
    bool md5Right;
    bool lowerCase = false;
};

class EmbeddedFallbacks : public InstallEndToEnd, public ::testing::WithParamInterface<EmbeddedFallback> {};

TEST_P(EmbeddedFallbacks, AreCheckedWithTheEmbeddedMd5) {
    const EmbeddedFallback& c = GetParam();
    Md5Digest digest;
    ASSERT_TRUE(MD5::OfFile(KIV_DEMO_PACKAGE, digest));
    std::string md5 = !c.md5Given ? "" : c.md5Right ? Md5Hex(digest) : kWrongMd5;
    if (c.lowerCase) {
        std::transform(md5.begin(), md5.end(), md5.begin(),
                       [](unsigned char each) { return std::tolower(each); });
        ASSERT_NE(md5, Md5Hex(digest));
    }
    const bool installs = !c.md5Given || c.md5Right;
    runtime_ = R"({"runtime":{"download_url":"json, not the document"}})";
    StartServices("", false);
    const std::u16string embedded = Utf8ToWide(emulator_->CdnUrls()[0]) + u"/pkgs/lumio.run";
    manager_->UpdateState([&](InstallerState& state) {
        state.product.downurl.url = embedded;
        state.product.downurl.md5 = Utf8ToWide(md5);
    });
    EXPECT_EQ(RunInstall(std::chrono::seconds(120)), installs);
    const PackageTask main = Task(kMainId);
    EXPECT_EQ(main.url, embedded);
    EXPECT_EQ(main.installState == kStateDone, installs);
    EXPECT_EQ(manager_->IsMd5Matched(kMainId), c.md5Given && c.md5Right);
    if (!installs) {
        EXPECT_EQ(main.downloadError, 11);
        EXPECT_TRUE(RecordedArgv(dir_ / "demo-record.jsonl", "/PID=10734").empty());
    }
    EXPECT_EQ(machine_.Log().Contains("package runs unchecked (no MD5), task_id=[10734]"), !c.md5Given);
}

INSTANTIATE_TEST_SUITE_P(Install, EmbeddedFallbacks,
                         ::testing::Values(EmbeddedFallback{"right_md5", true, true},
                                           EmbeddedFallback{"wrong_md5", true, false},
                                           EmbeddedFallback{"no_md5", false, false},
                                           EmbeddedFallback{"right_lower_case_md5", true, true, true},
                                           EmbeddedFallback{"wrong_lower_case_md5", true, false, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// A package installer that fails once: the failure is recorded, the window retries the task, and the
// second run installs the product. A package that passed its MD5 test is kept and run again; any other
// is deleted and downloaded again.
struct InstallerFault {
    const char* name;
    const char* variable;  // makes the demo package fail while it is set
    const char* value;
    std::string mainMd5;
    std::int32_t result;
    bool downloadedAgain;
};

class InstallerFaults : public InstallEndToEnd, public ::testing::WithParamInterface<InstallerFault> {};

TEST_P(InstallerFaults, AreRecordedAndRetried) {
    const InstallerFault& fault = GetParam();
    StartServices(fault.mainMd5, false);
    auto failing = std::make_unique<ScopedEnv>(fault.variable, fault.value);
    manager_->PrepareDown();
    manager_->BuildInstallPara({u"it"});
    for (const std::int32_t kind : {kKindDotNet, kKindDependent, kKindProduct}) {
        manager_->StartDownTask(kind);
    }
    ASSERT_TRUE(WaitUntil([&] { return Task(kMainId).downloadState == kStateDone; }));
    ASSERT_TRUE(WaitUntil([&] { return manager_->InstallTask(kKindDependent); }));
    EXPECT_FALSE(manager_->InstallTask(kKindProduct));

    const PackageTask failed = Task(kMainId);
    EXPECT_EQ(failed.installState, kStateFailed);
    EXPECT_EQ(failed.installResult, fault.result);
    EXPECT_EQ(statistics_.Get("install_err_10734"), std::to_string(fault.result));
    EXPECT_EQ(FileExists(WideToUtf8(failed.installerPath)), !fault.downloadedAgain);
    const auto installs = window_->Installs();
    ASSERT_FALSE(installs.empty());
    EXPECT_EQ(installs.back().taskId, kMainId);
    EXPECT_EQ(installs.back().code, fault.result);

    failing.reset();
    ASSERT_TRUE(window_->RunInstallWorker());
    const PackageTask retried = Task(kMainId);
    EXPECT_EQ(retried.installState, kStateDone);
    EXPECT_EQ(retried.installAttempts, 1);
    EXPECT_TRUE(retried.forced);
    const auto finished = window_->FinishedTasks();
    EXPECT_EQ(std::count_if(finished.begin(), finished.end(),
                            [](const auto& each) { return each.taskId == kMainId; }),
              fault.downloadedAgain ? 2 : 1);
    EXPECT_TRUE(FileExists(installPath_ + "Velmora/Velmora Codec Pack/lumio"));
}

INSTANTIATE_TEST_SUITE_P(Install, InstallerFaults,
                         ::testing::Values(InstallerFault{"crash", "KIV_DEMO_CRASH_10734", "1",
                                                          "{md5:pkgs/lumio.run}", 128 + 11, false},
                                           InstallerFault{"exit_code", "KIV_DEMO_EXIT_CODE_10734", "7", "", 7,
                                                          true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(InstallEndToEnd, APackageThatCannotBeOpenedIsAFailedInstallation) {
    StartServices("", false);
    manager_->PrepareDown();
    manager_->BuildInstallPara({u"it"});
    manager_->StartDownTask(kKindProduct);
    ASSERT_TRUE(WaitUntil([&] { return Task(kMainId).downloadState == kStateDone; }));
    ASSERT_EQ(::unlink(WideToUtf8(Task(kMainId).installerPath).c_str()), 0);
    EXPECT_FALSE(manager_->InstallTask(kKindProduct));
    EXPECT_EQ(Task(kMainId).installResult, -1);
    EXPECT_EQ(statistics_.Get("install_err_10734"), "-1");
}

// A dependent with a package only for the other bitness (here a 64-bit one on a 32-bit system) has no
// address to download from: its task ends at once as "no URL". An optional one counts as done and the
// product is installed all the same; a forced one is retried and fails the run when the retries are spent.
struct DependentWithoutAddress {
    const char* name;
    bool forced;
};

class DependentsWithoutAddress : public InstallEndToEnd,
                                 public ::testing::WithParamInterface<DependentWithoutAddress> {};

TEST_P(DependentsWithoutAddress, EndAtOnce) {
    constexpr std::int32_t kWideId = 20002;
    constexpr int kNoUrl = 19;
    const bool forced = GetParam().forced;
    StartServices("{md5:pkgs/lumio.run}", false,
                  R"(<item><ProductID>20002</ProductID><ProductName>Velmora Wide</ProductName>
  <Url_Downx64>{cdn_url}/pkgs/codecs.run</Url_Downx64><ForceInstall>)" +
                      std::string(forced ? "true" : "false") + "</ForceInstall></item>");
    // Bounded: a run that hangs ends here as a failure.
    EXPECT_EQ(RunInstall(std::chrono::seconds(120)), !forced);

    const PackageTask wide = Task(kWideId);
    EXPECT_EQ(wide.downloadState, kStateFailed);
    EXPECT_EQ(wide.downloadError, kNoUrl);
    EXPECT_EQ(wide.installState, kStateNone);
    const auto finished = window_->FinishedTasks();
    const auto reports = std::count_if(finished.begin(), finished.end(),
                                       [](const auto& each) { return each.taskId == kWideId; });
    if (forced) {
        // Every retry ends the same way, until the retries are spent.
        EXPECT_EQ(window_->Retries(), RetryingWindow::kRetryBudget);
        EXPECT_GE(reports, 2);
        EXPECT_EQ(
            std::count_if(finished.begin(), finished.end(),
                          [&](const auto& each) { return each.taskId == kWideId && each.code != kNoUrl; }),
            0);
        EXPECT_NE(Task(kMainId).installState, kStateDone);
    } else {
        EXPECT_EQ(reports, 1);
        EXPECT_EQ(std::count_if(finished.begin(), finished.end(),
                                [&](const auto& each) { return each.taskId == kWideId && each.code == 0; }),
                  1);
        EXPECT_EQ(statistics_.BindTasks().at(kWideId).downloadFailure, kNoUrl);
        EXPECT_EQ(Task(kMainId).installState, kStateDone);
        EXPECT_TRUE(FileExists(installPath_ + "Velmora/Velmora Codec Pack/lumio"));
    }
}

INSTANTIATE_TEST_SUITE_P(Install, DependentsWithoutAddress,
                         ::testing::Values(DependentWithoutAddress{"optional", false},
                                           DependentWithoutAddress{"forced", true}),
                         [](const auto& test) { return std::string(test.param.name); });

// The fork instance's side: only the dependents marked for it, and the companion's installer gets the
// host information file.
TEST_F(InstallEndToEnd, TheForkInstanceHandsTheCompanionTheHostInformation) {
    StartServices("{md5:pkgs/lumio.run}", false);
    manager_->SetForkMode(true, u"3.2.1.5", 4242);
    manager_->PrepareDown();
    manager_->BuildInstallPara({u"it"});
    const std::vector<PackageTask> tasks = manager_->Tasks();
    ASSERT_EQ(tasks.size(), 1u);
    const PackageTask& companion = tasks[0];
    EXPECT_EQ(companion.productId, kCompanionProductId);
    const std::u16string& params = companion.installerParams;
    const auto at = params.find(u" /NOTRUN /HOSTINFOPATH=\"");
    ASSERT_NE(at, std::u16string::npos) << WideToUtf8(params);
    const std::u16string path = params.substr(at + 24, params.size() - at - 25);
    EXPECT_EQ(path.substr(0, TempFolder().size() + 13), TempFolder() + u"kiv_fork_orb_");
    const std::string bytes = ReadFileBytes(WideToUtf8(path));
    const std::u16string expected =
        u"{\"product_id\":\"10734\",\"prodcutver\":\"3.2.1.5\",\"kivversion\":\"1.0.0.0\",\"selectlang\":"
        u"\"Italiano\"}";
    ASSERT_EQ(bytes.size(), expected.size() * 2);
    EXPECT_EQ(bytes[0], '{');
    EXPECT_EQ(bytes[1], '\0');

    // The package installer reads the quoted path with its blanks as one argument.
    const std::string package = dir_ / "companion.run";
    WriteFileBytes(package, ReadFileBytes(KIV_DEMO_PACKAGE));
    ::chmod(package.c_str(), 0700);
    RunExe(Utf8ToWide(package), params);
    const std::string argv = RecordedArgv(dir_ / "demo-record.jsonl", "companion.run");
    EXPECT_NE(argv.find("\"/HOSTINFOPATH=" + WideToUtf8(path) + "\""), std::string::npos) << argv;
    EXPECT_NE(argv.find("\"/NOTRUN\""), std::string::npos) << argv;
    // The fork instance never starts another one.
    EXPECT_FALSE(manager_->ForkInstallDependents());
}

TEST_F(InstallEndToEnd, NoForkInstanceWithoutConsentToTheAdditionalProduct) {
    StartServices("{md5:pkgs/lumio.run}", false);
    manager_->UpdateState([](InstallerState& current) { current.run.agreeExtInstall.clear(); });
    ASSERT_TRUE(RunInstall());
    ASSERT_TRUE(manager_->HasForkDependents());
    EXPECT_FALSE(manager_->ForkInstallDependents());
    EXPECT_EQ(ForkStarts(), 0u);
    EXPECT_TRUE(ForkLaunches().empty());
}

// Before every download it depends on has succeeded, the fork instance is not started: a task that has
// not started yet (nothing of nothing done) is not finished.
TEST_F(InstallEndToEnd, NoForkInstanceBeforeTheDownloadsHaveSucceeded) {
    StartServices("{md5:pkgs/lumio.run}", false);
    manager_->PrepareDown();
    manager_->BuildInstallPara({u"it"});
    EXPECT_FALSE(manager_->ForkInstallDependents());
    manager_->StartDownTask(kKindDependent);
    ASSERT_TRUE(WaitUntil([&] { return Task(kCodecsId).downloadState == kStateDone; }));
    EXPECT_EQ(ForkStarts(), 0u);
    EXPECT_FALSE(manager_->ForkInstallDependents());
    manager_->StartDownTask(kKindProduct);
    ASSERT_TRUE(window_->RunInstallWorker());
    const auto launches = WaitForForkLaunch();
    EXPECT_EQ(ForkStarts(), 1u);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].at(2), "HostVersion=3.2.1.5");
}

}  // namespace
