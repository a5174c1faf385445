// Each small client against the project's services emulator, checking what the emulator received.
#include <gtest/gtest.h>

#include <string>

#include "emulator/harness.h"
#include "foundation/text_convert.h"
#include "net/curl_request.h"
#include "net/simple_http_client.h"
#include "testing/temp_dir.h"

namespace {

// Starts a fresh emulator for each test, with its CDN serving the temporary directory.
class ClientsAgainstEmulatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Its size, 123'457, is what the remote-size test expects back.
        WriteFileBytes(dir_ / "package.bin", std::string(123'457, 'p'));
        std::string error;
        // One configuration turns on the statistics receiver, a service API with one host, and the
        // CDN rooted at dir_.
        emulator_ = ServicesEmulator::Start(
            R"({"statistics":{},"service_api":{"hosts":[{}]},"cdn":{"root":")" + dir_.path() + R"("}})",
            &error);
        // A fatal failure in SetUp keeps the test body from running.
        ASSERT_TRUE(emulator_) << error;
    }

    // Declared before emulator_, so the emulator is destroyed first, before the directory it
    // serves.
    TempDir dir_;
    std::unique_ptr<ServicesEmulator> emulator_;
};

TEST_F(ClientsAgainstEmulatorTest, RawPostReachesTheStatisticsReceiver) {
    // The path is appended directly, so ServerHost must end with the slash.
    const std::u16string url = Utf8ToWide(emulator_->ServerHost() + "rest/v2/downloader/track?pid=10734");
    CSimpleHttpClient client;
    ASSERT_EQ(
        client.PostRequest(url, u"application/json", u"{\"product_id\":\"10734\",\"name\":\"Lumio ü\"}"), 0);

    const auto received = emulator_->WaitForRequests("statistics", 1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, "/rest/v2/downloader/track?pid=10734");
    EXPECT_EQ(received[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(received[0].body, "{\"product_id\":\"10734\",\"name\":\"Lumio ü\"}");
}

TEST_F(ClientsAgainstEmulatorTest, CurlPostThenFormUploadWithTheIssuedToken) {
    const std::string api = emulator_->ServiceApiHosts().at(0).url;
    int code = -1;
    const std::string answer = CurlRequest(
        kCurlPost, Utf8ToWide(api + "/v3/user/client/token"),
        {"Content-Type: application/json", "X-App-Key: j33p34o5a20y8y5076t8e4f3.uyzb", "X-Client-Sn: {sign}",
         "X-Prod-Id: 10734"},
        true, false,
        R"({"grant_type":"client_credentials","app_secret":"Zr83LwQe5vTn0KbXy2MpHs7dGa4UcJf9Ni"})", code);
    ASSERT_EQ(code, 0);
    const auto at = answer.find("emu-token-");
    ASSERT_NE(at, std::string::npos) << answer;
    // The token runs from its prefix to the next quote in the answer.
    const std::string token = answer.substr(at, answer.find('"', at) - at);

    WriteFileBytes(dir_ / "vlKIV.log", "line one\nline two\n");
    code = -1;
    const std::string uploaded = CurlFormDataRequest(
        api + "/v1/crm/ticket/file/upload", {"Authorization: Bearer " + token}, dir_ / "vlKIV.log", code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(uploaded.find("emu-file-"), std::string::npos) << uploaded;

    const auto received = emulator_->WaitForRequests("service_api", 2);
    ASSERT_EQ(received.size(), 2u);
    // The token request arrives as HTTP/1.0.
    EXPECT_EQ(received[0].version, "HTTP/1.0");
    EXPECT_EQ(received[0].Header("X-Prod-Id"), "10734");
    // The upload arrives as a form with one file part, whose name and content match what was
    // written.
    ASSERT_EQ(received[1].files.size(), 1u);
    EXPECT_EQ(received[1].files[0].field, "file");
    EXPECT_EQ(received[1].files[0].fileName, "vlKIV.log");
    EXPECT_EQ(received[1].files[0].content, "line one\nline two\n");
}

TEST_F(ClientsAgainstEmulatorTest, RemoteFileSizeAsksEachCdnAddressWithTheHostHeader) {
    for (const std::string& base : emulator_->CdnUrls()) {
        // Each CDN address is asked with the same Host header and reports the size of the file
        // written in SetUp.
        EXPECT_EQ(GetRemoteFileSize(Utf8ToWide(base + "/package.bin"), u"cdn.velmora.invalid"), 123'457)
            << base;
    }
    // A file the CDN does not have gives 0.
    EXPECT_EQ(GetRemoteFileSize(Utf8ToWide(emulator_->CdnUrls().at(0) + "/missing.bin"), u""), 0);

    const auto received = emulator_->WaitForRequests("cdn", emulator_->CdnUrls().size() + 1);
    ASSERT_EQ(received.size(), emulator_->CdnUrls().size() + 1);
    // The last request is the one for the missing file, so the loop stops before it.
    for (std::size_t i = 0; i + 1 < received.size(); ++i) {
        EXPECT_EQ(received[i].method, "HEAD");
        EXPECT_EQ(received[i].Header("Host"), "cdn.velmora.invalid");
        // Each base URL reaches its own address, in the same order as CdnAddresses.
        EXPECT_EQ(received[i].localAddress, emulator_->CdnAddresses()[i]);
    }
}

}  // namespace
