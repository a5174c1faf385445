// The configuration readers' own hooks: reading the product configuration announces the product to the
// service API; reading the server's configuration sends "downloader_config" and asks the tracking id.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "config/installer_state.h"
#include "config/local_xml.h"
#include "config/server_config.h"
#include "foundation/text_convert.h"
#include "platform/system_queries.h"
#include "telemetry/installer_events.h"
#include "testing/logged_machine.h"
#include "testing/telemetry_emulator.h"

namespace {

// Fixture that starts a services emulator with empty analytics and service_api sections and routes
// both clients to it. A failed start aborts the test with the emulator's error text. The
// destructor shuts analytics down after every test, including tests that never initialised it.
class ConfigHooks : public testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        emulator_ = ServicesEmulator::Start(R"({"analytics":{},"service_api":{}})", &error);
        ASSERT_TRUE(emulator_) << error;
        UseEmulatorForAnalytics(*emulator_);
        UseEmulatorForServiceApi(*emulator_);
    }
    ~ConfigHooks() override { ShutdownAnalytics(); }

    // Declared before emulator_, so the machine is built first and destroyed last, after the
    // emulator has stopped.
    LoggedMachine machine_;
    std::unique_ptr<ServicesEmulator> emulator_;
};

TEST_F(ConfigHooks, TheProductConfigurationAnnouncesTheProduct) {
    StatStore statistics;
    LocalXmlServices services;
    services.statistics = &statistics;
    InstallerState state;
    ASSERT_TRUE(LoadLocalXmlFromBytes(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Product><ProductID>10734</ProductID></Product>", state,
        services));
    // Waits for two service_api requests and checks only the second as the product announcement.
    // The body must match byte for byte, including the space after the comma.
    const auto requests = emulator_->WaitForRequests("service_api", 2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/v1/product/series");
    EXPECT_EQ(requests[1].body,
              R"({"product_id":10734, "client_sign":")" + WideToUtf8(ReadClientSign(u"Velmora")) + "\"}");
    EXPECT_EQ(requests[1].status, 200) << requests[1].note;
}

TEST_F(ConfigHooks, TheServerConfigurationSendsItsEventAndGetsTheTrackingId) {
    // Analytics gets its product info and is initialised before LoadServerXml, because the test
    // expects the downloader_config record to reach the emulator's analytics endpoint.
    SetAnalyticsProductInfo({"10734", "1.0", "site", "Velmora", "it"});
    InitAnalytics(kAnalyticsProject, kAnalyticsTid);
    ProductConfig product;
    product.productBrand = u"Velmora";
    product.productId = u"10734";
    // Pointing serverHost at the emulator makes both the server configuration and the tracking id
    // come from it.
    product.serverHost = Utf8ToWide(emulator_->ServerHost());
    ServerRuntimeConfig server;
    StatStore statistics;
    ServerXmlServices services;
    services.statistics = &statistics;
    ASSERT_TRUE(LoadServerXml(product, server, services));
    // The fixed track id from the emulator must already be stored when LoadServerXml returns. The
    // tracking request carries productId as its pid query value.
    EXPECT_EQ(statistics.TrackId(), u"emu-track-0001");
    const auto tracking = emulator_->WaitForRequests("tracking_id", 1);
    ASSERT_EQ(tracking.size(), 1u);
    EXPECT_EQ(tracking[0].Query("pid"), "10734");

    const auto posts = emulator_->WaitForRequests("analytics", 1);
    ASSERT_EQ(posts.size(), 1u);
    ASSERT_EQ(posts[0].records.size(), 1u);
    const std::string& record = posts[0].records[0];
    // Substring checks leave field order and any extra fields free. The record must report
    // error_code 0 and the md5 that LoadServerXml put into server.md5.
    EXPECT_NE(record.find(R"("event":"downloader_config")"), std::string::npos) << record;
    EXPECT_NE(record.find(R"("error_code":0)"), std::string::npos) << record;
    EXPECT_NE(record.find("\"pkg_md5\":\"" + WideToUtf8(server.md5) + "\""), std::string::npos) << record;
}

}  // namespace
