// The analytics collector: batches decoded record by record, and the switches of its hosts.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "emulator/harness.h"
#include "test_client.h"

namespace {

// The "note" property holds a comma, a bracket, a brace and an escaped quote, so record splitting
// has to respect strings.
const std::string kFirst =
    R"({"distinct_id":"c0ffee","event":"downloader_startup","lib":{"$lib":"cpp","$lib_method":"code","$lib_version":"0.8"},)"
    R"("properties":{"$lib":"cpp","note":"a,b]}\"c","tid":"UA-Kiv-Web"},"time":1700000000123,"type":"track"})";
const std::string kSecond =
    R"({"distinct_id":"c0ffee","event":"pop_click","properties":{"button":"close","page":"Privacy_Policy"},"time":1,"type":"track"})";

// The 3000 ms timeout keeps a slow or refused host from holding up the test.
HttpCall Post(const std::string& url, const std::string& body) {
    return HttpCall(url + "/ea?project=FS_Ttg_Krv")
        .Method("POST")
        .Header("User-Agent: EventAnalytics CPP SDK 0.8")
        .Body(body)
        .TimeoutMs(3000);
}

// An empty "analytics" member gives two hosts. The batch goes to the second, and the record's
// localPort shows which host took it. WaitForRequests returns the records once the given count is
// in.
TEST(AnalyticsCollector, DecodesEachRecordOfABatch) {
    std::string error;
    const auto emulator = ServicesEmulator::Start(R"({"analytics":{}})", &error);
    ASSERT_TRUE(emulator) << error;
    ASSERT_EQ(emulator->AnalyticsHosts().size(), 2u);
    const std::string batch = "[" + kFirst + "," + kSecond + "]";
    const HttpAnswer answer = Fetch(Post(emulator->AnalyticsHosts()[1].url, EncodeAnalyticsBody(batch)));
    EXPECT_EQ(answer.status, 200);

    const auto records = emulator->WaitForRequests("analytics", 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].localPort, emulator->AnalyticsHosts()[1].port);
    EXPECT_EQ(records[0].Header("User-Agent"), "EventAnalytics CPP SDK 0.8");
    EXPECT_EQ(records[0].Query("project"), "FS_Ttg_Krv");
    ASSERT_TRUE(records[0].hasBatch);
    EXPECT_TRUE(records[0].batchError.empty()) << records[0].batchError;
    EXPECT_TRUE(records[0].gzip);
    EXPECT_EQ(records[0].batch, batch);
    EXPECT_EQ(records[0].records, (std::vector<std::string>{kFirst, kSecond}));
    // The raw body is kept next to the decoded layers.
    EXPECT_EQ(records[0].body, EncodeAnalyticsBody(batch));

    // "%%%" fails percent decoding. The host answers 400, and the request is still recorded along
    // with that error.
    const HttpAnswer broken = Fetch(Post(emulator->AnalyticsHosts()[0].url, "data_list=%%%&gzip=1"));
    EXPECT_EQ(broken.status, 400);
    const auto all = emulator->WaitForRequests("analytics", 2);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].batchError, "data_list is not properly percent-encoded");
}

// The first host fails only its first request with 500 and "busy", the second delays each answer
// by 300 ms, and the third refuses connections.
TEST(AnalyticsCollector, AHostCanFailBeSlowOrRefuse) {
    std::string error;
    const auto emulator = ServicesEmulator::Start(R"({"analytics":{"hosts":[
        {"fail":{"status":500,"body":"busy","first":1}},
        {"delay_ms":300},
        {"refuse":true}]}})",
                                                  &error);
    ASSERT_TRUE(emulator) << error;
    const auto& hosts = emulator->AnalyticsHosts();
    const std::string body = EncodeAnalyticsBody("[" + kSecond + "]");

    const HttpAnswer failed = Fetch(Post(hosts[0].url, body));
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "busy");
    EXPECT_EQ(Fetch(Post(hosts[0].url, body)).status, 200) << "only the first request fails";

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Fetch(Post(hosts[1].url, body)).status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

    // A refusing host still has a port, yet connecting to it fails.
    EXPECT_TRUE(hosts[2].refuse);
    EXPECT_GT(hosts[2].port, 0);
    EXPECT_EQ(Fetch(Post(hosts[2].url, body)).result, CURLE_COULDNT_CONNECT);

    // Only three records arrive: the failed post, the retry and the delayed one. The failed batch
    // is decoded like the retry's.
    const auto records = emulator->WaitForRequests("analytics", 3);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].note, "scripted failure");
    EXPECT_EQ(records[0].records, records[1].records) << "a refused batch is still decoded";
}

}  // namespace
