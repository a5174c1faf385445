/*
 * Unit tests for StatStore and its process-wide shorthands. Each test builds its own store, drives
 * it through the public setters, and checks the getters for what the test states a receiver reads.
 * Text values go in as UTF-16 and come out as UTF-8. Numbers come out as unsigned 32-bit decimals.
 * Remark and event-remark lists deduplicate, condense or cap their entries. One test checks that
 * concurrent setters lose no update.
 */
#include "telemetry/statistics_store.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>
#include <vector>

#include "telemetry/server_endpoint.h"

namespace {

TEST(StatStoreValues, TextAndNumbersAreStoredAsTheReceiverReadsThem) {
    StatStore store;
    store.SetText("channel", u"web");
    // The second SetText for the same key must leave only "shop", not "webshop".
    store.SetText("channel", u"shop");  // replaced, never appended
    store.SetText("selectlang", u"Italiano \u00e8");
    // 0xD800 is a lone UTF-16 high surrogate, so it has no valid UTF-8 form.
    store.SetText("broken", std::u16string(1, char16_t(0xD800)));
    store.SetNumber("downcode", 4294967295u);
    store.SetNumber64("packagesize", 0x100000005LL);
    store.SetNumber64("negative", -1);

    EXPECT_EQ(store.Get("channel"), "shop");
    EXPECT_EQ(store.Get("selectlang"), "Italiano \xC3\xA8");
    // A character the narrow encoding cannot carry arrives as its replacement character.
    EXPECT_EQ(store.Get("broken"), "\xEF\xBF\xBD");
    EXPECT_EQ(store.Get("downcode"), "4294967295");
    // 0x100000005 keeps only its low 32 bits (0x00000005), so the stored text is "5".
    EXPECT_EQ(store.Get("packagesize"), "5");
    // The 64-bit value -1 wraps to 0xFFFFFFFF when it is read as unsigned 32-bit, giving
    // "4294967295".
    EXPECT_EQ(store.Get("negative"), "4294967295");
    // A key that was never set reads as an empty string rather than failing.
    EXPECT_EQ(store.Get("absent"), "");
}

TEST(StatStoreValues, KeysAreOrderedBytewise) {
    StatStore store;
    store.SetText("b", u"2");
    store.SetText("B", u"1");
    store.SetText("\xC3\xA9", u"3");  // a byte above 0x7F sorts after every ASCII key
    store.SetText("a_z", u"4");
    std::vector<std::string> keys;
    for (const auto& [key, value] : store.Values()) {
        keys.push_back(key);
    }
    // Bytewise order puts 'B' (0x42) before 'a' (0x61) and before 'b', and puts the 0xC3 lead byte
    // last.
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a_z", "b", "\xC3\xA9"}));
}

TEST(StatStoreReport, StartsWithTheBuildServerAndTheRunsStartTime) {
    const auto before = static_cast<std::int64_t>(std::time(nullptr));
    StatStore store;
    EXPECT_GE(store.StartTime(), before);
    EXPECT_LE(store.StartTime(), static_cast<std::int64_t>(std::time(nullptr)));
    EXPECT_FALSE(store.Enabled());
    EXPECT_FALSE(store.DependentMode());
    // The default report base URL is the build server host, with a trailing slash added only when
    // it lacks one.
    std::u16string expected = kBuildServerHost;
    if (expected.back() != u'/') {
        expected += u'/';
    }
    EXPECT_EQ(store.ReportBaseUrl(), expected);
    EXPECT_EQ(store.TrackId(), u"");

    store.SetReportBaseUrl(u"http://127.0.0.1:18080/other/");
    store.SetTrackId(u"T-1");
    // The values set before LockValues must be visible through the returned object's accessors.
    const auto locked = store.LockValues();
    EXPECT_EQ(locked.reportBaseUrl(), u"http://127.0.0.1:18080/other/");
    EXPECT_EQ(locked.trackId(), u"T-1");
}

TEST(StatStoreRemarks, EqualRemarksAreKeptOnce) {
    StatStore store;
    store.AddRemark(u"lang", u"ITA", true);
    store.AddRemark(u"lang", u"ITA", true);
    store.AddRemark(u"size", u"12", false);
    // The third argument decides quoting: "ITA" with true is quoted, while 12 with false is
    // written as a bare number.
    EXPECT_EQ(store.Remarks(), (std::vector<std::u16string>{u"{\"lang\":\"ITA\"}", u"{\"size\":12}"}));
}

TEST(StatStoreRemarks, EventRemarksAreCondensedOrDropped) {
    struct Case {
        std::u16string text;
        std::u16string stored;  // empty: dropped
    };
    const std::u16string longData(
        256 - std::u16string(u"{\"pid\":1,\"event\":\"E\",\"time\":\"2\",\"data\":\"\"}").size(), u'x');
    const Case cases[] = {
        {u"{\"pid\":123,\"event\":\"Close\",\"time\":\"100\",\"data\":\"x\"}", u"{123:\"Close,100,x\"}"},
        {u"{\"pid\":1,\"event\":\"E\",\"time\":\"2\",\"data\":\"" + longData + u"\"}",
         u"{1:\"E,2," + longData + u"\"}"},
        {u"{\"pid\":1,\"event\":\"E\",\"time\":\"2\",\"data\":\"" + longData + u"x\"}",
         u""},                                                                // 257 characters
        {u"{\"pid\":1,\"event\":\"E\",\"data\":\"x\"}", u""},                 // no time
        {u"{\"pid\":1,\"data\":\"x\",\"time\":\"2\",\"event\":\"E\"}", u""},  // out of order
        {u",\"event\":\"E\",\"time\":\"2\",\"data\":\"x\"}", u""},            // no pid
        {u"", u""},
    };
    // Each case uses a fresh store, so an empty stored list can only come from that case's text.
    for (const Case& c : cases) {
        StatStore store;
        store.AddEventRemark(c.text);
        const auto stored = store.EventRemarks();
        if (c.stored.empty()) {
            // The narrowing copy only labels a failure message, and it is exact here because every
            // case is ASCII.
            EXPECT_TRUE(stored.empty()) << std::string(c.text.begin(), c.text.end());
        } else {
            ASSERT_EQ(stored.size(), 1u);
            EXPECT_EQ(stored[0], c.stored);
        }
    }
}

// 150 identical event remarks are added, so the list stops at kMaxEventRemarks instead of being
// deduplicated to one.
TEST(StatStoreRemarks, EventRemarksStopAtOneHundred) {
    StatStore store;
    for (int i = 0; i < 150; ++i) {
        store.AddEventRemark(u"{\"pid\":7,\"event\":\"E\",\"time\":\"1\",\"data\":\"d\"}");
    }
    EXPECT_EQ(store.EventRemarks().size(), StatStore::kMaxEventRemarks);
}

TEST(StatStoreTables, CdnUsageAndDependentsAreCounted) {
    StatStore store;
    store.AddCdnIp(u"127.0.0.2");
    store.AddCdnIp(u"127.0.0.3");
    store.AddCdnIp(u"127.0.0.2");
    store.AddCdnUrl(u"http://127.0.0.2:18081/a.exe");
    EXPECT_EQ(store.CdnIps(), (StatStore::CountTable{{u"127.0.0.2", 2}, {u"127.0.0.3", 1}}));
    EXPECT_EQ(store.CdnUrls(), (StatStore::CountTable{{u"http://127.0.0.2:18081/a.exe", 1}}));

    store.SetBindForced(10819, true);
    store.SetBindForced(501, false);
    store.UpdateBindTask(10819, [](BindTaskStat& record) {
        record.downloadStart = 10;
        record.downloadEnd = 20;
        record.packageMd5 = u"abc";
    });
    // Setting forced to false afterwards must reset only that flag and keep the download fields
    // set through UpdateBindTask.
    store.SetBindForced(10819, false);
    const auto tasks = store.BindTasks();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks.begin()->first, 501);  // ascending product id
    EXPECT_EQ(tasks.begin()->second.forced, 0);
    const BindTaskStat& companion = tasks.at(10819);
    EXPECT_EQ(companion.forced, 0);
    EXPECT_EQ(companion.downloadStart, 10);
    EXPECT_EQ(companion.downloadEnd, 20);
    EXPECT_EQ(companion.installFailure, 0);
    EXPECT_EQ(companion.packageMd5, u"abc");
}

// Four threads each make 500 rounds of mixed writes while also reading Values(), so any unguarded
// update would show up as a lost count.
TEST(StatStoreConcurrency, SettersFromManyThreadsLoseNothing) {
    StatStore store;
    constexpr int kThreads = 4;
    constexpr int kRounds = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < kRounds; ++i) {
                store.SetNumber("k" + std::to_string(t), static_cast<std::uint32_t>(i));
                store.AddCdnIp(u"127.0.0.2");
                store.AddRemark(u"r", std::u16string(1, static_cast<char16_t>(u'a' + t)), true);
                store.AddEventRemark(u"{\"pid\":1,\"event\":\"E\",\"time\":\"1\",\"data\":\"d\"}");
                store.UpdateBindTask(t, [](BindTaskStat& record) { ++record.downloadFailure; });
                store.SetReportBaseUrl(u"http://127.0.0.1:18080/");
                (void)store.Values();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // 4 threads times 500 rounds gives 2000 hits on the same IP.
    EXPECT_EQ(store.CdnIps().at(u"127.0.0.2"), static_cast<std::uint32_t>(kThreads * kRounds));
    // Each thread adds one distinct remark ('a' through 'd') 500 times, which must collapse to 4
    // entries.
    EXPECT_EQ(store.Remarks().size(), static_cast<std::size_t>(kThreads));
    EXPECT_EQ(store.EventRemarks().size(), StatStore::kMaxEventRemarks);
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes only its own key, so the last value is the final round, 499.
        EXPECT_EQ(store.Get("k" + std::to_string(t)), std::to_string(kRounds - 1));
        EXPECT_EQ(store.BindTasks().at(t).downloadFailure, kRounds);
    }
}

// These shorthands write the process-wide store returned by Statistics(), so their keys persist
// for the rest of the test process.
TEST(StatStoreProcess, ShorthandsWriteTheProcessStore) {
    StatSetText("client_sign", u"{x}");
    StatSetNumber("startupproduct", 7);
    StatSetBindForced(4242, true);
    EXPECT_EQ(StatGet("client_sign"), "{x}");
    EXPECT_EQ(Statistics().Get("startupproduct"), "7");
    EXPECT_EQ(Statistics().BindTasks().at(4242).forced, 1);
}

}  // namespace
