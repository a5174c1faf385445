// The installer's events end to end: queued on any thread, started by InitAnalytics with the common
// properties, posted one by one to the emulator's collector, kept for the next run when it is down.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json_object.h"
#include "foundation/text_convert.h"
#include "platform/system_queries.h"
#include "telemetry/analytics_endpoints.h"
#include "telemetry/installer_events.h"
#include "testing/logged_machine.h"
#include "testing/telemetry_emulator.h"

namespace {

// These product fields come back as pid, pver, psource, pbrand and plang in the common properties.
const AnalyticsProductInfo kProduct = {"10819", "2.1.0", "chan7", "Velmora", "it"};

std::unique_ptr<ServicesEmulator> StartEmulator(const std::string& scenario) {
    std::string error;
    auto emulator = ServicesEmulator::Start(scenario, &error);
    EXPECT_TRUE(emulator) << error;
    return emulator;
}

// Polls every 20 ms for up to 30 seconds, because the worker writes its log lines on its own
// thread.
bool WaitForLog(const TestLog& log, const std::string& text) {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!log.Contains(text)) {
        if (std::chrono::steady_clock::now() > bound) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// If "event" is missing or the text does not parse, the result is empty; the parse result itself
// is not checked.
std::string EventOf(const std::string& record) {
    CJsonObject json;
    std::string event;
    json.Parse(record);
    json.GetString("event", event);
    return event;
}

// Cuts from the properties object's opening brace to its closing one. "properties": is 13
// characters long, so the substring starts at begin + 13, and a length of end - begin - 12 ends
// just after the brace before ,"time":. It relies on "time" directly following "properties", as
// byte order gives. If either marker is missing, the result is "".
std::string PropertiesOf(const std::string& record) {
    const auto begin = record.find("\"properties\":");
    const auto end = record.find("},\"time\":");
    return begin == std::string::npos || end == std::string::npos
               ? ""
               : record.substr(begin + 13, end - begin - 12);
}

class InstallerEvents : public testing::Test {
  protected:
    // The fixed zone and language give oszone -5 and oslang "it" in the common properties.
    InstallerEvents() : zone_("TZ", "America/New_York"), language_("LC_ALL", "it_IT.UTF-8") {}
    // Shutting analytics down here ends any worker a test left running before the next test
    // begins.
    ~InstallerEvents() override { ShutdownAnalytics(); }

    // Sets the emulator's endpoints and the product info before any test calls InitAnalytics.
    void Start(const ServicesEmulator& emulator) {
        UseEmulatorForAnalytics(emulator);
        SetAnalyticsProductInfo(kProduct);
    }

    // Declared before machine_, so both variables are set before the logged machine is made.
    ScopedEnv zone_;
    ScopedEnv language_;
    LoggedMachine machine_;
};

TEST_F(InstallerEvents, EventsBeforeInitGoOutAfterItInOrderWithEveryCommonProperty) {
    const auto emulator = StartEmulator(R"({"analytics":{}})");
    ASSERT_TRUE(emulator);
    Start(*emulator);
    // Both events are reported before InitAnalytics, one from another thread. They wait and go out
    // after init, in the order they were reported.
    ReportDownloaderStartup();
    std::thread other([] { ReportPopClick("Privacy_Policy", "agree_to_install"); });
    other.join();
    InitAnalytics(kAnalyticsProject, kAnalyticsTid);

    const auto records = AnalyticsRecordsReceived(*emulator, 2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(EventOf(records[0]), "downloader_startup");
    EXPECT_EQ(EventOf(records[1]), "pop_click");

    int major = 0, minor = 0;
    // Only the major and minor parts of the OS version appear in os_version.
    std::sscanf(OsVersionText().c_str(), "%d.%d", &major, &minor);
    // The common properties every event carries, in byte order. oszone -5 comes from the fixture's
    // zone, oslang from its language setting, and the p-members from the product info.
    const std::string common =
        R"({"$lib":"cpp","$lib_version":"0.8","downloader_ver":"4.5.6.7","os_version":")" +
        std::to_string(major) + "." + std::to_string(minor) +
        R"(","osbit":64,"oslang":"it","ostype":"windows","oszone":-5,"pbrand":"Velmora","pid":10819,"plang":"it",)"
        R"("psource":"chan7","pver":"2.1.0","tid":"UA-Kiv-Web"})";
    EXPECT_EQ(PropertiesOf(records[0]), common);
    // The distinct id is the client sign stored under the product's brand.
    const std::string distinctId = WideToAnsi(ReadClientSign(u"Velmora"));
    ASSERT_FALSE(distinctId.empty());
    EXPECT_NE(records[0].find("\"distinct_id\":\"" + distinctId + "\""), std::string::npos) << records[0];

    const auto posts = emulator->Requests("analytics");
    ASSERT_EQ(posts.size(), 2u) << "each event goes out on its own";
    EXPECT_EQ(posts[0].Query("project"), "FS_Ttg_Krv");
    EXPECT_TRUE(
        machine_.Log().Contains(TestLog::Line("[INFO] %d - analytics init tid=[UA-Kiv-Web], result=[1].")));
    EXPECT_TRUE(machine_.Log().Contains("analytics, event=[downloader_startup]."));
}

TEST_F(InstallerEvents, ASecondInitRefreshesTheLanguage) {
    const auto emulator = StartEmulator(R"({"analytics":{}})");
    ASSERT_TRUE(emulator);
    Start(*emulator);
    InitAnalytics(kAnalyticsProject, kAnalyticsTid);
    AnalyticsProductInfo changed = kProduct;
    changed.langCode = "de";
    // Changed product info is picked up by another InitAnalytics, after which the next event
    // carries "plang":"de".
    SetAnalyticsProductInfo(changed);
    InitAnalytics(kAnalyticsProject, kAnalyticsTid);
    ReportLanguageChanged();
    const auto records = AnalyticsRecordsReceived(*emulator, 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find(R"("plang":"de")"), std::string::npos) << records[0];
}

// Whole hours east of UTC, cut toward zero; daylight saving time does not count.
TEST_F(InstallerEvents, TheZoneInWholeHours) {
    const auto emulator = StartEmulator(R"({"analytics":{}})");
    ASSERT_TRUE(emulator);
    Start(*emulator);
    struct Case {
        const char* zone;
        const char* member;
    };
    // Half-hour zones are cut toward zero: St John's at -3:30 gives -3 and Kolkata at +5:30 gives
    // 5. The New York case gives -5 whether or not daylight saving time is in effect.
    const Case cases[] = {
        {"America/New_York", R"("oszone":-5)"},
        {"Asia/Kolkata", R"("oszone":5)"},
        {"Asia/Shanghai", R"("oszone":8)"},
        {"America/St_Johns", R"("oszone":-3)"},
        {"UTC", R"("oszone":0)"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // A fresh init in each case reads the zone set here; shutting down after each event allows
        // the next init.
        ScopedEnv zone("TZ", cases[i].zone);
        InitAnalytics(kAnalyticsProject, kAnalyticsTid);
        ReportDownloaderStartup();
        // Records pile up across cases, so after case i there are i+1 of them and the newest is at
        // index i.
        const auto records = AnalyticsRecordsReceived(*emulator, i + 1);
        ASSERT_EQ(records.size(), i + 1);
        EXPECT_NE(PropertiesOf(records[i]).find(cases[i].member), std::string::npos) << cases[i].zone;
        ShutdownAnalytics();
    }
}

TEST_F(InstallerEvents, EveryEventWithItsOwnProperties) {
    const auto emulator = StartEmulator(R"({"analytics":{}})");
    ASSERT_TRUE(emulator);
    Start(*emulator);
    InitAnalytics(kAnalyticsProject, kAnalyticsTid);
    struct Case {
        std::function<void()> report;
        std::string event;
        std::vector<std::string> members;
    };
    const std::vector<Case> cases = {
        {ReportDownloaderStartup, "downloader_startup", {}},
        {ReportDownloaderPop, "downloader_pop", {}},
        {[] {
             // A package size of 5000000000 is past the 32-bit range and must come through whole.
             ReportDownloaderConfig("Lumio", "lumio", 5000000000, "http://u/a.run", "AB", "http://u/b", "CD",
                                    7);
         },
         "downloader_config",
         {R"("name":"Lumio")", R"("exe_name":"lumio")", R"("pkg_size":5000000000)",
          R"("pkg_url":"http://u/a.run")", R"("pkg_md5":"AB")", R"("x64_pkg_url":"http://u/b")",
          R"("x64_pkg_md5":"CD")", R"("error_code":7)"}},
        {[] { ReportDownloaderDns("cdn.example", "127.0.0.2"); },
         "downloader_dns",
         {R"("domain":"cdn.example")", R"("ip":"127.0.0.2")"}},
        {[] { ReportDownloaderDownload("2", "finish", "cdn.example", 1, 3, 512, 40, -2); },
         "downloader_download",
         {R"("type":"2")", R"("state":"finish")", R"("domain":"cdn.example")", R"("resumedown":1)",
          R"("times":3)", R"("speed":512)", R"("duration":40)", R"("error_code":-2)"}},
        {[] { ReportDownloaderInstall("2", "begin", 1, 0, 0, 0); },
         "downloader_install",
         {R"("type":"2")", R"("state":"begin")", R"("times":1)", R"("speed":0)", R"("duration":0)",
          R"("error_code":0)"}},
        {[] { ReportDownloaderCrash("0x1234", "0x34", "kiv", ".text", 11); },
         "downloader_crash",
         {R"("crashaddr":"0x1234")", R"("crashoffset":"0x34")", R"("crashfilename":"kiv")",
          R"("crashsection":".text")", R"("error_code":11)"}},
        {[] { ReportStartProduct(2); }, "start_product", {R"("error_code":2)"}},
        {[] { ReportDownloaderClick("re-download"); }, "downloader_click", {R"("button":"re-download")"}},
        {[] { ReportPopView("install_error_disk"); }, "pop_view", {R"("page":"install_error_disk")"}},
        {[] { ReportPopClick("install_error_disk", "clean_disk"); },
         "pop_click",
         {R"("page":"install_error_disk")", R"("button":"clean_disk")"}},
        {[] { ReportDownloaderCover("1.2.3", "downloader_cover_yes"); },
         "downloader_cover",
         {R"("cover_version":"1.2.3")", R"("button":"downloader_cover_yes")"}},
        {ReportDownloaderCoverPop, "downloader_cover_pop", {}},
        {[] { ReportDownloaderWeb("thank_you_page"); }, "downloader_web", {R"("page":"thank_you_page")"}},
        {ReportDownloaderFinishPop, "downloader_finish_pop", {}},
        {ReportDownloaderErrorPop, "downloader_error_pop", {}},
        {ReportSentLogPop, "sent_log_pop", {}},
        {ReportLanguageChanged, "language_changed", {}},
        {ReportInstallationFolderChanged, "installation_folder_changed", {}},
        {[] { SendEvent("custom_event", "key", "value"); }, "custom_event", {R"("key":"value")"}},
        {[] { SendEvent("bare_event", "", "ignored"); }, "bare_event", {}},
    };
    for (const Case& c : cases) {
        c.report();
    }
    // Records arrive in the order the events were reported.
    const auto records = AnalyticsRecordsReceived(*emulator, cases.size());
    ASSERT_EQ(records.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(EventOf(records[i]), cases[i].event);
        const std::string properties = PropertiesOf(records[i]);
        for (const std::string& member : cases[i].members) {
            EXPECT_NE(properties.find(member), std::string::npos) << cases[i].event << ": " << member;
        }
    }
    // SendEvent with an empty key drops the value, so "ignored" must not appear in the last
    // record.
    EXPECT_EQ(PropertiesOf(records.back()).find("ignored"), std::string::npos);
}

TEST_F(InstallerEvents, ARefusedPropertyIsDroppedAndTheEventStillGoes) {
    const auto emulator = StartEmulator(R"({"analytics":{}})");
    ASSERT_TRUE(emulator);
    Start(*emulator);
    InitAnalytics(kAnalyticsProject, kAnalyticsTid);
    testing::internal::CaptureStderr();
    // The control byte refuses only the domain property; the event goes out without it.
    ReportDownloaderDns("bad\x01name", "127.0.0.2");
    // The hyphen makes the event name invalid, so the whole event is refused.
    SendEvent("bad-name", "", "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the terminal's stream is not the client's";
    // The log shows the control byte escaped as \x01.
    EXPECT_TRUE(
        WaitForLog(machine_.Log(), "String property 'domain' is not valid UTF-8 string, value: bad\\x01name"))
        << machine_.Log().Text();
    // Reported last, so its arriving right after the DNS event shows that the misnamed event was
    // never sent between them.
    ReportDownloaderFinishPop();
    const auto records = AnalyticsRecordsReceived(*emulator, 2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(EventOf(records[0]), "downloader_dns");
    EXPECT_EQ(PropertiesOf(records[0]).find("\"domain\""), std::string::npos);
    EXPECT_NE(PropertiesOf(records[0]).find(R"("ip":"127.0.0.2")"), std::string::npos);
    EXPECT_EQ(EventOf(records[1]), "downloader_finish_pop") << "the misnamed event never goes out";
}

// Both collectors down: every flush fails and is logged; exit keeps the records in the staging file,
// and the next run sends them before its own.
TEST_F(InstallerEvents, RecordsOfARunWithoutCollectorGoWithTheNextRun) {
    // Hosts 0 and 1 refuse connections. Host 2 works and is brought in only after the first run.
    const auto emulator = StartEmulator(R"({"analytics":{"hosts":[{"refuse":true},{"refuse":true},{}]}})");
    ASSERT_TRUE(emulator);
    Start(*emulator);
    InitAnalytics(kAnalyticsProject, kAnalyticsTid);
    ReportDownloaderStartup();
    ReportDownloaderClick("install");
    // Each event's failed flush is logged with its name, at ERROR level.
    ASSERT_TRUE(WaitForLog(machine_.Log(), "analytics flush failed! event=[downloader_click]"));
    EXPECT_TRUE(machine_.Log().Contains("[ERROR] "));
    EXPECT_TRUE(machine_.Log().Contains("analytics flush failed! event=[downloader_startup]"));
    // Shutdown ends the worker and leaves both records in the staging file.
    ShutdownAnalytics();
    EXPECT_TRUE(machine_.Log().Contains("analytics, exit thread."));
    const std::string staged = ReadFileBytes(AnalyticsStagingPath());
    EXPECT_NE(staged.find("\"event\":\"downloader_startup\""), std::string::npos) << staged;
    EXPECT_NE(staged.find("\"event\":\"downloader_click\""), std::string::npos) << staged;

    // Points the primary collector at the working host for the second run.
    AnalyticsEndpoints working = CurrentAnalyticsEndpoints();
    working.collectorPrimary = emulator->AnalyticsHosts()[2].url;
    SetAnalyticsEndpoints(working);
    InitAnalytics(kAnalyticsProject, kAnalyticsTid);
    ReportDownloaderFinishPop();
    const auto records = AnalyticsRecordsReceived(*emulator, 3);
    ASSERT_EQ(records.size(), 3u);
    // The staged records go first and the new one last, all three in a single post.
    EXPECT_EQ(EventOf(records[0]), "downloader_startup");
    EXPECT_EQ(EventOf(records[1]), "downloader_click");
    EXPECT_EQ(EventOf(records[2]), "downloader_finish_pop");
    EXPECT_EQ(emulator->Requests("analytics").size(), 1u) << "one batch";
}

// Collectors slower than the time-out: the caller is never held up beyond the stop's bound, and what
// did not go out is kept.
TEST_F(InstallerEvents, ASlowCollectorHoldsUpNeitherTheCallerNorTheRecords) {
    const auto emulator = StartEmulator(R"({"analytics":{"hosts":[{"delay_ms":3500},{"delay_ms":3500}]}})");
    ASSERT_TRUE(emulator);
    Start(*emulator);
    InitAnalytics(kAnalyticsProject, kAnalyticsTid);
    // Both hosts delay their answers. Stopping the worker and shutting down during the delay still
    // leaves all three events in the staging file.
    ReportDownloaderStartup();
    ReportDownloaderErrorPop();
    ReportSentLogPop();
    StopEventWorker();
    ShutdownAnalytics();
    const std::string staged = ReadFileBytes(AnalyticsStagingPath());
    for (const char* event : {"downloader_startup", "downloader_error_pop", "sent_log_pop"}) {
        EXPECT_NE(staged.find(std::string("\"event\":\"") + event + "\""), std::string::npos) << event;
    }
}

// Without InitAnalytics the queued event is neither posted nor written to a staging file, and
// stopping the worker still logs its exit.
TEST_F(InstallerEvents, WithoutInitNothingIsSentAndStopEndsTheWorker) {
    const auto emulator = StartEmulator(R"({"analytics":{}})");
    ASSERT_TRUE(emulator);
    Start(*emulator);
    ReportDownloaderStartup();
    StopEventWorker();
    EXPECT_TRUE(WaitForLog(machine_.Log(), "analytics, exit thread."));
    ShutdownAnalytics();
    EXPECT_TRUE(emulator->Requests("analytics").empty());
    EXPECT_FALSE(FileExists(AnalyticsStagingPath()));
}

TEST(TrackingId, FromTheProductWebService) {
    struct Case {
        const char* what;
        std::string scenario;
        std::u16string id;
    };
    // Only a plain id yields one. A code of 1, a body without data and a non-JSON 500 answer all
    // give an empty id.
    const Case cases[] = {
        {"an id", R"({"tracking_id":{"id":"abc"}})", u"abc"},
        {"code 1", R"({"tracking_id":{"body":"{\"code\":1,\"data\":\"abc\"}"}})", u""},
        {"no data", R"({"tracking_id":{"body":"{\"code\":0,\"msg\":\"ok\"}"}})", u""},
        {"not json", R"({"tracking_id":{"status":500,"body":"busy"}})", u""},
    };
    LoggedMachine machine;
    // One LoggedMachine serves all cases, so the log gathers every case's lines and the final
    // check can find the "no data" body.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto emulator = StartEmulator(c.scenario);
        ASSERT_TRUE(emulator);
        UseEmulatorForAnalytics(*emulator);
        SetAnalyticsProductInfo(kProduct);
        // The product's pid goes into the request's query alongside a fixed os value.
        EXPECT_EQ(FetchTrackId(), c.id);
        const auto requests = emulator->WaitForRequests("tracking_id", 1);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target, "/api/v1/prodweb/trk?pid=10819&os=Windows");
        EXPECT_EQ(requests[0].version, "HTTP/1.0");
        // The full URL requested is logged, made of the config server's URL and the target.
        EXPECT_TRUE(machine.Log().Contains(TestLog::Line(
            "[INFO] %d - get tid: %s", (emulator->ConfigServer().url + requests[0].target).c_str())));
    }
    // The response body is logged as received; this is the "no data" case's body.
    EXPECT_TRUE(
        machine.Log().Contains(TestLog::Line("[INFO] %d - response tid: %s", "{\"code\":0,\"msg\":\"ok\"}")));
}

// The crash handler's bounded chance for its event: the wait ends once the event is posted, at the bound
// when the collector is slow, and at once when no client was started to post it.
TEST_F(InstallerEvents, WaitingForQueuedEventsIsBounded) {
    const auto emulator = StartEmulator(R"({"analytics":{}})");
    ASSERT_TRUE(emulator);
    Start(*emulator);
    ReportDownloaderStartup();
    // Before InitAnalytics there is no client, so the wait returns false at once despite its
    // 30-second bound.
    EXPECT_FALSE(WaitForQueuedEvents(std::chrono::seconds(30))) << "no client started";
    InitAnalytics(kAnalyticsProject, kAnalyticsTid);
    ReportDownloaderCrash("0x00000000", "0", "-", "-", -1073741819);
    // Returns true once the queued events have been handed over to a post.
    ASSERT_TRUE(WaitForQueuedEvents(std::chrono::seconds(30)));
    // Handed over means posted; the emulator records a post only after its answer is written, so the
    // two events may come in one post or two, the first recorded a moment after the second: they are
    // compared in any order.
    std::vector<std::string> events;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls for up to 5 seconds. In the condition, the comma operator runs the sleep only when the
    // first two tests pass, and the expression stays true.
    do {
        events.clear();
        for (const EmulatorRequest& post : emulator->Requests("analytics")) {
            for (const std::string& record : post.records) {
                events.push_back(EventOf(record));
            }
        }
    } while (events.size() < 2 && std::chrono::steady_clock::now() < deadline &&
             (std::this_thread::sleep_for(std::chrono::milliseconds(10)), true));
    // Sorted because the two events may be recorded in either order.
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"downloader_crash", "downloader_startup"}));
}

TEST_F(InstallerEvents, WaitingForASlowCollectorEndsAtTheBound) {
    const auto emulator = StartEmulator(R"({"analytics":{"hosts":[{"delay_ms":3500},{"delay_ms":3500}]}})");
    ASSERT_TRUE(emulator);
    Start(*emulator);
    InitAnalytics(kAnalyticsProject, kAnalyticsTid);
    ReportDownloaderCrash("0x00000000", "0", "-", "-", -1073741819);
    // The 200 ms bound ends before the 3500 ms delay, so the wait reports false.
    EXPECT_FALSE(WaitForQueuedEvents(std::chrono::milliseconds(200)));
    // The worker is stopped and analytics shut down while the posts are still held by the delay.
    StopEventWorker();
    ShutdownAnalytics();
}

}  // namespace
