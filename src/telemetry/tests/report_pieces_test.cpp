// The parts of the statistics report that are computed from the store and the machine.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "telemetry/report_system_values.h"
#include "telemetry/statistics_report.h"
#include "testing/temp_dir.h"

namespace {

TEST(ReportStateCodes, DownloadOutcome) {
    struct Case {
        int status;
        int code;
        bool crashed;
        const char* resumeDown;
        const char* expected;
    };
    const Case cases[] = {
        {0, 0, false, "", "1017"},
        {1, 0, false, "", "1015"},
        {1, 0, true, "", "1016"},
        {2, 7, false, "", "1007"},
        {2, 123, false, "", "10123"},
        {3, 0, false, "1", "1000"},
        {4, 0, false, "", "1099"},
        {-1, 0, false, "", "1099"},
        // A resumed run marked "2" reports success whatever happened since.
        {2, 7, false, "2", "1000"},
        {0, 0, true, "2", "1000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DownloadStateCode(c.status, c.code, c.crashed, c.resumeDown), c.expected)
            << c.status << "/" << c.code << "/" << c.crashed << "/" << c.resumeDown;
    }
}

TEST(ReportStateCodes, InstallOutcome) {
    struct Case {
        int status;
        int code;
        const char* expected;
    };
    const Case cases[] = {
        {3, 5, "2000"}, {2, 5, "2002"}, {2, 1, "2001"}, {2, 0, "2003"},
        {2, 9, "2003"}, {1, 0, "2004"}, {0, 0, "2005"}, {7, 0, "2005"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InstallStateCode(c.status, c.code), c.expected) << c.status << "/" << c.code;
    }
}

TEST(ReportLists, RemarksStopOnceTheyPassTheLimit) {
    EXPECT_EQ(JoinRemarks({}), "");
    EXPECT_EQ(JoinRemarks({u"{\"a\":1}", u"{\"b\":\"\u00e8\"}"}), "{\"a\":1},{\"b\":\"\xC3\xA8\"}");

    // The text that crosses the limit is still added; the next one is not.
    const std::vector<std::u16string> texts = {std::u16string(1994, u'x'), u"12345", u"6", u"7"};
    EXPECT_EQ(JoinRemarks(texts), std::string(1994, 'x') + ",12345,6");
    const std::vector<std::u16string> exact = {std::u16string(2000, u'y'), u"z"};
    EXPECT_EQ(JoinRemarks(exact), std::string(2000, 'y') + ",z");  // 2,000 is not yet past it
}

TEST(ReportLists, CdnTablesWithoutTheirCounts) {
    EXPECT_EQ(CdnList({}), "-");
    EXPECT_EQ(CdnList({{u"127.0.0.3", 1}, {u"127.0.0.2", 4}}), "127.0.0.2,127.0.0.3");
}

TEST(ReportLists, DependentProductLists) {
    const std::map<std::int32_t, BindTaskStat> none;
    const std::pair<BindListKind, const char*> empty[] = {
        {BindListKind::kTasks, ""},         {BindListKind::kDownloadTime, ""},
        {BindListKind::kDownloadFail, "-"}, {BindListKind::kInstallTime, ""},
        {BindListKind::kInstallFail, "-"},
    };
    for (const auto& [kind, expected] : empty) {
        EXPECT_EQ(BindList(none, kind), expected) << static_cast<int>(kind);
    }

    std::map<std::int32_t, BindTaskStat> tasks;
    tasks[10819] = BindTaskStat{1, 100, 200, 0, 300, 400, -2, "1.0", u"m"};
    tasks[501] = BindTaskStat{0, 0, 0, 12, 0, 0, 0, "", u""};
    const std::pair<BindListKind, const char*> filled[] = {
        {BindListKind::kTasks, "501,0;10819,1"},
        {BindListKind::kDownloadTime, "501:0,0;10819:100,200"},
        {BindListKind::kDownloadFail, "501,12;10819,0"},
        {BindListKind::kInstallTime, "501:0,0;10819:300,400"},
        {BindListKind::kInstallFail, "501,0;10819,-2"},
    };
    for (const auto& [kind, expected] : filled) {
        EXPECT_EQ(BindList(tasks, kind), expected) << static_cast<int>(kind);
    }
}

TEST(ReportSystemValues, TimeZoneAsTheReceiverCountsIt) {
    struct Case {
        std::int32_t offsetSeconds;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {8 * 3600, 8u},        {0, 0u}, {-5 * 3600, 4294967291u},  // west of UTC: the 32-bit two's complement
        {19800, 6u},            // UTC+5:30: half an hour rounds away from zero
        {-12600, 4294967292u},  // UTC-3:30
        {20700, 6u},            // UTC+5:45
        {14 * 3600, 14u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TimeZoneReportValue(c.offsetSeconds), c.expected) << c.offsetSeconds;
    }
}

TEST(ReportSystemValues, StandardTimeOfTheLocalZone) {
    struct Case {
        const char* tz;
        std::int32_t offset;
    };
    const Case cases[] = {
        {"UTC0", 0},
        {"CST-8", 8 * 3600},
        {"EST5", -5 * 3600},
        // Daylight saving time does not move the number, whatever the season.
        {"EST5EDT,M3.2.0,M11.1.0", -5 * 3600},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", 10 * 3600},
        {"IST-5:30", 19800},
    };
    for (const Case& c : cases) {
        ScopedEnv tz("TZ", c.tz);
        EXPECT_EQ(StandardUtcOffsetSeconds(), c.offset) << c.tz;
    }
    ScopedEnv tz("TZ", "EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(SystemTimeZoneReportValue(), 4294967291u);
}

TEST(ReportSystemValues, ScreenSizeOfTheFirstConnectedOutput) {
    TempDir drm;
    const auto output = [&drm](const std::string& name, const std::string& status, const std::string& modes) {
        ASSERT_TRUE(CreatePrivateFolderTree(drm / name));
        WriteFileBytes(drm / name + "/status", status);
        WriteFileBytes(drm / name + "/modes", modes);
    };
    EXPECT_EQ(ScreenSizeText(drm / "missing"), "0*0");
    EXPECT_EQ(ScreenSizeText(drm.path()), "0*0");

    output("card0", "connected\n", "1920x1080\n");  // the card itself is no output
    output("card0-DP-1", "disconnected\n", "");
    output("card0-HDMI-A-2", "connected\n", "1280x1024\n");
    output("card0-HDMI-A-1", "connected\n", "");  // connected, but no mode known yet
    EXPECT_EQ(ScreenSizeText(drm.path()), "1280*1024");

    output("card0-DP-0", "connected\n", "2560x1440\n1920x1080\n");
    EXPECT_EQ(ScreenSizeText(drm.path()), "2560*1440");
    output("card0-DP-0", "connected\n", "1920x1080i\n");
    EXPECT_EQ(ScreenSizeText(drm.path()), "1920*1080");
}

}  // namespace
