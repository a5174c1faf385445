// The demo's banner and licence pages at the demo runtime document's addresses, and a scenario's banner
// that fails, cannot be reached or is slow.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <string>

#include "emulator/harness.h"
#include "test_client.h"
#include "testing/temp_dir.h"

namespace {

// The demo runtime document's address of an element.
std::string DemoAddress(ServicesEmulator& emulator, const std::string& element) {
    const HttpAnswer answer =
        Fetch(HttpCall(emulator.ServerHost() + "rest/v2/downloader/runtime/?client_sign=c&product_id=10734"
                                               "&kiv=3.0.5&platform=win_x86"));
    std::smatch match;
    const std::regex pattern("<" + element + ">([^<]*)</" + element + ">");
    return std::regex_search(answer.body, match, pattern) ? match[1].str() : std::string();
}

TEST(DemoPages, TheBannerAndLicencePagesAreWhereTheDemoDocumentSays) {
    std::string error;
    const auto emulator = ServicesEmulator::Start("{}", &error);
    ASSERT_TRUE(emulator) << error;
    const std::string banner = DemoAddress(*emulator, "banner_url");
    EXPECT_EQ(banner, emulator->ConfigServer().url + "/lumio/banner.html");
    const HttpAnswer page = Fetch(HttpCall(banner));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
    for (const char* part : {"window.external.VLClientFunction(", "VL_APP_OPEN_BROWSER", "h5_to_app",
                             "function VLAppInvoke(", "<button"}) {
        EXPECT_NE(page.body.find(part), std::string::npos) << part;
    }
    const HttpAnswer licence = Fetch(HttpCall(DemoAddress(*emulator, "oiap_url")));
    EXPECT_EQ(licence.status, 200);
    EXPECT_NE(licence.body.find("id=\"license\""), std::string::npos);
    EXPECT_NE(licence.body.find("id=\"privacy\""), std::string::npos);
}

TEST(DemoPages, APagesFolderComesBeforeTheBuiltInPages) {
    TempDir pages;
    ::mkdir((pages / "lumio").c_str(), 0700);
    WriteFileBytes(pages / "lumio/banner.html", "own banner");
    std::string error;
    const auto emulator =
        ServicesEmulator::Start(R"({"config_server":{"pages":")" + pages.path() + R"("}})", &error);
    ASSERT_TRUE(emulator) << error;
    EXPECT_EQ(Fetch(HttpCall(DemoAddress(*emulator, "banner_url"))).body, "own banner");
    EXPECT_NE(Fetch(HttpCall(DemoAddress(*emulator, "oiap_url"))).body.find("id=\"privacy\""),
              std::string::npos);
}

TEST(DemoPages, AScenarioMakesTheBannerFailRefuseOrWait) {
    std::string error;
    {
        const auto emulator =
            ServicesEmulator::Start(R"({"config_server":{"banner":{"status":404}}})", &error);
        ASSERT_TRUE(emulator) << error;
        const HttpAnswer answer = Fetch(HttpCall(DemoAddress(*emulator, "banner_url")));
        EXPECT_EQ(answer.status, 404);
        const auto records = emulator->WaitForRequests("config", 2);
        ASSERT_EQ(records.size(), 2U);
        EXPECT_EQ(records[1].note, "banner status 404");
    }
    {
        const auto emulator =
            ServicesEmulator::Start(R"({"config_server":{"banner":{"refuse":true}}})", &error);
        ASSERT_TRUE(emulator) << error;
        const std::string banner = DemoAddress(*emulator, "banner_url");
        EXPECT_EQ(banner.find(emulator->ConfigServer().url), std::string::npos) << banner;
        EXPECT_EQ(Fetch(HttpCall(banner)).result, CURLE_COULDNT_CONNECT) << banner;
    }
    {
        const auto emulator =
            ServicesEmulator::Start(R"({"config_server":{"banner":{"delay_ms":300}}})", &error);
        ASSERT_TRUE(emulator) << error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Fetch(HttpCall(DemoAddress(*emulator, "banner_url"))).status, 200);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    }
    EXPECT_FALSE(ServicesEmulator::Start(R"({"config_server":{"banner":{"status":404,"slow":1}}})", &error));
    EXPECT_NE(error.find("config_server.banner.slow"), std::string::npos) << error;
}

}  // namespace
