// The configuration server, the statistics receiver, the tracking id service, the scenario reader and
// the harness around them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "emulator/harness.h"
#include "foundation/md5.h"
#include "scenario.h"
#include "test_client.h"
#include "testing/temp_dir.h"

namespace {

TEST(ScenarioReader, RefusesWhatItDoesNotUnderstandNamingTheMember) {
    struct Case {
        const char* json;
        const char* message;
    };
    const Case cases[] = {
        {"[]", "top level must be an object"},
        {"{", "not valid JSON"},
        {R"({"cnd":{}})", "unknown member cnd"},
        {R"({"cdn":{"per_address":{"127.0.0.9":{}}}})",
         "cdn.per_address.127.0.0.9 is not one of the CDN addresses"},
        {R"({"cdn":{"stall":{"after":1}}})", "unknown member cdn.stall.after"},
        {R"({"cdn":{"rate_limit":"fast"}})", "cdn.rate_limit must be a whole number"},
        {R"({"config_server":{"port":70000}})", "config_server.port must be a whole number from 0 to 65535"},
        {R"({"analytics":{"hosts":[{"address":"localhost"}]}})",
         "analytics.hosts[0].address must be an IPv4"},
        {R"({"analytics":{"hosts":[]}})", "analytics.hosts must name at least one host"},
        {R"({"httpdns":{"hosts":[{"tls":true}]}})", "tls.cert and tls.key"},
        {R"({"config_server":{"runtime":{"1":{"xml":"<a/>","body":"b"}}}})",
         "either xml/xml_file or body/body_file"},
        {R"({"config_server":{"refuse":true}})", "not available for the configuration server"},
        {R"({"httpdns":{"records":{"h":["1.2.3.4",5]}}})",
         "httpdns.records.h must be an array of address strings"},
    };
    for (const Case& c : cases) {
        Scenario scenario;
        std::string error;
        EXPECT_FALSE(ParseScenario(c.json, "", scenario, error)) << c.json;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.json << " gave: " << error;
    }
}

TEST(ScenarioReader, TakesDefaultsAndResolvesFilesAgainstTheScenarioFolder) {
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(
        ParseScenario(R"({"analytics":{},"cdn":{"root":"pkgs","per_address":{"127.0.0.3":{"ranges":false}}},
        "config_server":{"runtime":{"1":{"xml_file":"r.xml"}}}})",
                      "/base", scenario, error))
        << error;
    EXPECT_EQ(scenario.analytics.hosts.size(), 2u);
    EXPECT_FALSE(scenario.serviceApi.enabled);
    EXPECT_EQ(scenario.cdn.addresses.size(), 6u);
    EXPECT_EQ(scenario.cdn.defaults.root, "/base/pkgs");
    EXPECT_EQ(scenario.cdn.BehaviourOf("127.0.0.3").root, "/base/pkgs")
        << "per-address settings start from the defaults";
    EXPECT_FALSE(scenario.cdn.BehaviourOf("127.0.0.3").ranges);
    EXPECT_TRUE(scenario.cdn.BehaviourOf("127.0.0.2").ranges);
    EXPECT_EQ(scenario.configServer.runtime.at("1").bodyFile, "/base/r.xml");
}

class ConfigServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = new TempDir();
        WriteFileBytes(*folder_ / "runtime_x86.xml",
                       "<vlrp><downloader><runtime><md5>{md5:pkg.run}</md5>"
                       "</runtime></downloader></vlrp>");
        WriteFileBytes(*folder_ / "pkg.run", "package bytes");
        const std::string scenario = R"({
            "config_server": {
                "runtime": {
                    "10734/win_x64": {"xml": "<vlrp>x64 {cdn_url:1}/a.run {config_url}</vlrp>"},
                    "10734": {"xml_file": ")" +
                                     (*folder_ / "runtime_x86.xml") + R"("},
                    "20000": {"status": 503, "body": "down for maintenance"},
                    "30000": {"xml": "<vlrp/>", "delay_ms": 300}
                },
                "static": {"APP7_site": {"xml": "<vlrp>static {cdn_port}</vlrp>"}}
            },
            "statistics": {},
            "tracking_id": {"id": "trk-42"},
            "cdn": {"addresses": ["127.0.0.2", "127.0.0.3"], "threads": 4, "root": ")" +
                                     folder_->path() + R"("},
            "record_file": ")" + (*folder_ / "requests.jsonl") +
                                     R"("
        })";
        std::string error;
        emulator_ = ServicesEmulator::Start(scenario, &error).release();
        ASSERT_NE(emulator_, nullptr) << error;
    }
    static void TearDownTestSuite() {
        delete emulator_;
        delete folder_;
    }
    void SetUp() override {
        ASSERT_NE(emulator_, nullptr);
        ASSERT_TRUE(emulator_->Reset());
    }

    static std::string Runtime(const std::string& query) {
        return emulator_->ServerHost() + "rest/v2/downloader/runtime/?client_sign=cs1&" + query;
    }

    static TempDir* folder_;
    static ServicesEmulator* emulator_;
};

TempDir* ConfigServerTest::folder_ = nullptr;
ServicesEmulator* ConfigServerTest::emulator_ = nullptr;

TEST_F(ConfigServerTest, AnswersTheRuntimeDocumentOfProductAndPlatform) {
    Md5Digest digest{};
    ASSERT_TRUE(MD5::OfFile(*folder_ / "pkg.run", digest));
    const std::string configUrl = emulator_->ConfigServer().url;
    struct Case {
        std::string query;
        long status;
        std::string body;
    };
    const Case cases[] = {
        {"product_id=10734&kiv=3.0.5&platform=win_x64", 200,
         "<vlrp>x64 " + emulator_->CdnUrls()[1] + "/a.run " + configUrl + "</vlrp>"},
        {"product_id=10734&kiv=3.0.5&platform=win_x86", 200,
         "<vlrp><downloader><runtime><md5>" + Md5Hex(digest) + "</md5></runtime></downloader></vlrp>"},
        {"product_id=20000&kiv=3.0.5&platform=win_x86", 503, "down for maintenance"},
        {"product_id=99999&kiv=3.0.5&platform=win_x86", 404, "no runtime document for this product"},
        {"kiv=3.0.5&platform=win_x86", 400, "product_id is missing"},
    };
    for (const Case& c : cases) {
        const HttpAnswer answer = Fetch(HttpCall(Runtime(c.query)));
        ASSERT_EQ(answer.result, CURLE_OK) << c.query;
        EXPECT_EQ(answer.status, c.status) << c.query;
        EXPECT_EQ(answer.body, c.body) << c.query;
    }
    const auto records = emulator_->WaitForRequests("config", std::size(cases));
    ASSERT_EQ(records.size(), std::size(cases));
    EXPECT_EQ(records[0].method, "GET");
    EXPECT_EQ(records[0].path, "/rest/v2/downloader/runtime/");
    EXPECT_EQ(records[0].Query("client_sign"), "cs1");
    EXPECT_EQ(records[0].Query("platform"), "win_x64");
    EXPECT_EQ(records[0].status, 200);
    EXPECT_EQ(records[0].localAddress, "127.0.0.1");
    EXPECT_EQ(records[0].localPort, emulator_->ConfigServer().port);
    EXPECT_EQ(records[0].remoteAddress, "127.0.0.1");
    EXPECT_EQ(records[4].note, "no product_id");
}

TEST_F(ConfigServerTest, DelaysTheAnswerWhenTheScenarioSaysSo) {
    const auto start = std::chrono::steady_clock::now();
    const HttpAnswer answer = Fetch(HttpCall(Runtime("product_id=30000&platform=win_x86")));
    EXPECT_EQ(answer.status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(ConfigServerTest, ServesTheStaticFormOnTheServerAndNextToThePackage) {
    const std::string expected = "<vlrp>static " + std::to_string(emulator_->CdnPort()) + "</vlrp>";
    for (const std::string& base : {emulator_->ConfigServer().url, emulator_->CdnUrls()[0]}) {
        const HttpAnswer answer = Fetch(HttpCall(base + "/packages/lumio/xml/APP7_site.xml"));
        EXPECT_EQ(answer.status, 200) << base;
        EXPECT_EQ(answer.body, expected) << base;
    }
    EXPECT_EQ(Fetch(HttpCall(emulator_->ConfigServer().url + "/xml/OTHER_site.xml")).status, 404);
    const auto records = emulator_->WaitForRequests("config", 3);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].localAddress, "127.0.0.2") << "the CDN's answer is recorded as the configuration's";
}

TEST_F(ConfigServerTest, ReceivesTheStatisticsReport) {
    const std::string report = R"({"product_id":"10734","kivver":"204","downstate":"1000"})";
    const HttpAnswer answer =
        Fetch(HttpCall(emulator_->ServerHost() + "rest/v2/downloader/track?client_sign=cs9")
                  .Method("POST")
                  .Header("Content-Type: application/json")
                  .Body(report));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"code":0,"msg":"ok"})");
    const auto records = emulator_->WaitForRequests("statistics", 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].method, "POST");
    EXPECT_EQ(records[0].Query("client_sign"), "cs9");
    EXPECT_EQ(records[0].Header("content-type"), "application/json");
    EXPECT_EQ(records[0].body, report);
    EXPECT_EQ(records[0].note, "");
}

// The installer's own HTTP client writes "Connection: Close" and reads the answer until the server
// closes; an answer that kept the connection open would cost it the server's keep-alive time.
TEST_F(ConfigServerTest, ClosesTheConnectionAfterEachAnswer) {
    const std::string body = "{}";
    const RawAnswer answer = RawExchange(
        "127.0.0.1", emulator_->ConfigServer().port,
        "POST /rest/v2/downloader/track?client_sign=x HTTP/1.1\r\nAccept: */*\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\nContent-Length: 2\r\nConnection: Close\r\n\r\n" +
            body,
        std::chrono::seconds(3));
    EXPECT_TRUE(answer.closed);
    EXPECT_EQ(answer.head.substr(0, 15), "HTTP/1.1 200 OK");
}

TEST_F(ConfigServerTest, AnswersTheTrackingId) {
    const HttpAnswer answer =
        Fetch(HttpCall(emulator_->ConfigServer().url + "/api/v1/prodweb/trk?pid=10734&os=Windows"));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"code":0,"msg":"ok","data":"trk-42"})");
    EXPECT_EQ(Fetch(HttpCall(emulator_->ConfigServer().url + "/api/v1/prodweb/trk?os=Windows")).status, 400);
    const auto records = emulator_->WaitForRequests("tracking_id", 2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Query("pid"), "10734");
    EXPECT_EQ(records[0].Query("os"), "Windows");
}

TEST_F(ConfigServerTest, ResetForgetsAndTheFileKeepsEveryRecord) {
    Fetch(HttpCall(emulator_->ConfigServer().url + "/api/v1/prodweb/trk?pid=1&os=Windows"));
    ASSERT_EQ(emulator_->WaitForRequests("", 1).size(), 1u);
    ASSERT_TRUE(emulator_->Reset());
    EXPECT_TRUE(emulator_->Requests().empty());
    EXPECT_NE(
        ReadFileBytes(*folder_ / "requests.jsonl").find(R"("target":"/api/v1/prodweb/trk?pid=1&os=Windows")"),
        std::string::npos);
}

TEST(ConfigServerDefaults, ServesTheDemoDocumentWithEveryElementTheInstallerReads) {
    TempDir folder;
    ::mkdir((folder / "packages").c_str(), 0700);
    ::mkdir((folder / "packages/lumio").c_str(), 0700);
    WriteFileBytes(folder / "packages/lumio/VelmoraLumio_10734_x86.run", "demo package");
    std::string error;
    const auto emulator =
        ServicesEmulator::Start(R"({"cdn":{"threads":2,"root":")" + folder.path() + R"("}})", &error);
    ASSERT_TRUE(emulator) << error;
    const HttpAnswer answer =
        Fetch(HttpCall(emulator->ServerHost() +
                       "rest/v2/downloader/runtime/?client_sign=c&product_id=10734&kiv=3.0.5"
                       "&platform=win_x86"));
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("Content-Type"), "text/xml; charset=utf-8");
    for (const char* element : {"vlrp",
                                "downloader",
                                "runtime",
                                "name",
                                "version",
                                "process_name",
                                "install_url",
                                "download_url_x64",
                                "download_url",
                                "download_url_with_framework",
                                "download_url_net",
                                "download_url_net_with_framework",
                                "banner_url",
                                "oiap_url",
                                "user_agreement_url",
                                "privacy_agreement_url",
                                "md5",
                                "history_md5_32",
                                "md5_64",
                                "history_md5_64",
                                "filesize",
                                "netfx_minver",
                                "netfxlite_url",
                                "languages",
                                "Url_Jump",
                                "install_error_url",
                                "custom_install_path",
                                "is_allow_install_admin_path",
                                "not_support_win32",
                                "bind",
                                "item",
                                "ProductID",
                                "ProductName",
                                "ProductExe",
                                "Url_Down",
                                "Url_Downx64",
                                "ForceInstall",
                                "ProductArg",
                                "ProductInstallArg",
                                "ProductInsCmple",
                                "ForkInstall"}) {
        EXPECT_NE(answer.body.find("<" + std::string(element) + ">"), std::string::npos) << element;
    }
    Md5Digest digest{};
    ASSERT_TRUE(MD5::OfFile(folder / "packages/lumio/VelmoraLumio_10734_x86.run", digest));
    EXPECT_NE(answer.body.find("<md5>" + Md5Hex(digest) + "</md5>"), std::string::npos);
    EXPECT_NE(answer.body.find("<filesize>12</filesize>"), std::string::npos);
    EXPECT_NE(answer.body.find("<download_url>" + emulator->CdnUrls()[0] +
                               "/packages/lumio/VelmoraLumio_10734_x86.run</download_url>"),
              std::string::npos);
    EXPECT_EQ(answer.body.find('{'), std::string::npos) << "every placeholder is filled in";
    EXPECT_TRUE(emulator->Stop()) << "the emulator ends by itself, with status 0, on SIGTERM";
}

TEST(Harness, ReportsWhyTheEmulatorDidNotStart) {
    std::string error;
    EXPECT_FALSE(ServicesEmulator::Start(R"({"cdn":{"roots":"x"}})", &error));
    EXPECT_NE(error.find("unknown member cdn.roots"), std::string::npos) << error;

    const auto first = ServicesEmulator::Start("{}", &error);
    ASSERT_TRUE(first) << error;
    const std::string taken = std::to_string(first->ConfigServer().port);
    EXPECT_FALSE(ServicesEmulator::Start(R"({"config_server":{"port":)" + taken + "}}", &error));
    EXPECT_NE(error.find("cannot bind config 127.0.0.1:" + taken), std::string::npos) << error;
}

}  // namespace
