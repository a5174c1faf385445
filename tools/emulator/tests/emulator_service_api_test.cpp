// The service API: tokens, uploads, tickets and the product series report, and the host switch.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "emulator/harness.h"
#include "json_util.h"
#include "test_client.h"
#include "testing/temp_dir.h"

namespace {

const std::vector<std::string> kTokenHeaders = {"X-Client-Type: 1",
                                                "Content-Type: application/json",
                                                "X-App-Key: j35y18j4m32h4w8944q4n4t1.uyzb",
                                                "X-Client-Sn: client-sign",
                                                "X-Prod-Id: 14424",
                                                "X-Prod-Ver: 3.0.5"};
const std::string kTokenBody =
    R"({"grant_type":"client_credentials","app_secret":"Zr83LwQe5vTn0KbXy2MpHs7dGa4UcJf9Ni"})";
const std::string kTicket =
    R"({"title":"t","contents":"c","contact_type":"email","email":"a@b.c","product_id":10734,)"
    R"("product_version":"5.2.0","ticket_form_id":10310875932697,"attachment":[{"file_id":"emu-file-1"}]})";

struct ApiAnswer {
    long status = 0;
    std::int64_t code = -1;
    std::string token;
    std::string body;
};

ApiAnswer Call(const HttpCall& call) {
    const HttpAnswer answer = Fetch(call);
    ApiAnswer result{answer.status, -1, {}, answer.body};
    std::string error;
    const JsonPtr json = ParseJson(answer.body, error);
    if (json) {
        result.code = JsonInt(json.get(), "code", -1);
        result.token = JsonString(cJSON_GetObjectItemCaseSensitive(json.get(), "data"), "access_token");
    }
    return result;
}

HttpCall Post(const std::string& url, std::vector<std::string> headers, const std::string& body) {
    return HttpCall(url).Method("POST").Headers(std::move(headers)).Body(body);
}

class ServiceApiTest : public ::testing::Test {
  protected:
    void Start(const std::string& hosts = "[{},{}]") {
        std::string error;
        emulator_ = ServicesEmulator::Start(R"({"service_api":{"hosts":)" + hosts + "}}", &error);
        ASSERT_TRUE(emulator_) << error;
    }
    std::string Url(std::size_t host, const std::string& path) const {
        return emulator_->ServiceApiHosts().at(host).url + path;
    }
    std::string Token(std::size_t host) const {
        return Call(Post(Url(host, "/v3/user/client/token"), kTokenHeaders, kTokenBody)).token;
    }

    std::unique_ptr<ServicesEmulator> emulator_;
};

TEST_F(ServiceApiTest, IssuesTokensOnlyForTheRightCredentials) {
    Start();
    const ApiAnswer good = Call(Post(Url(0, "/v3/user/client/token"), kTokenHeaders, kTokenBody));
    EXPECT_EQ(good.code, 0);
    EXPECT_FALSE(good.token.empty());
    EXPECT_NE(Token(0), good.token) << "every request gets a fresh token";

    auto wrongKey = kTokenHeaders;
    wrongKey[2] = "X-App-Key: other";
    EXPECT_EQ(Call(Post(Url(0, "/v3/user/client/token"), wrongKey, kTokenBody)).code, 401);
    EXPECT_EQ(
        Call(Post(Url(0, "/v3/user/client/token"), kTokenHeaders, R"({"grant_type":"client_credentials"})"))
            .code,
        401);
    EXPECT_EQ(Call(Post(Url(0, "/v3/user/client/token"), kTokenHeaders, "not json")).code, 400);

    const auto records = emulator_->WaitForRequests("service_api", 5);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].Header("X-Prod-Ver"), "3.0.5");
    EXPECT_EQ(records[0].body, kTokenBody);
    EXPECT_EQ(records[2].note, "invalid app key or secret");
}

TEST_F(ServiceApiTest, TakesUploadsTicketsAndSeriesReportsWithAValidToken) {
    Start();
    TempDir folder;
    WriteFileBytes(folder / "vlKIV.log", "[2026-01-01 1:00:00] [INFO] 1 - started\n");
    const std::string bearer = "Authorization: Bearer " + Token(1);

    // The installer names the content type itself; the client library adds the boundary.
    const ApiAnswer uploaded = Call(HttpCall(Url(1, "/v1/crm/ticket/file/upload"))
                                        .Method("POST")
                                        .Headers({bearer, "Content-Type: multipart/form-data"})
                                        .Upload(folder / "vlKIV.log"));
    EXPECT_EQ(uploaded.code, 0) << uploaded.body;
    EXPECT_NE(uploaded.body.find(R"("data":{"file_id":"emu-file-)"), std::string::npos) << uploaded.body;

    const ApiAnswer ticket =
        Call(Post(Url(1, "/v1/support/tickets"), {bearer, "Content-Type: application/json"}, kTicket));
    EXPECT_EQ(ticket.code, 0) << ticket.body;
    const ApiAnswer series =
        Call(Post(Url(1, "/v1/product/series"), {"Content-Type: application/json", bearer},
                  R"({"product_id":10734, "client_sign":"cs"})"));
    EXPECT_EQ(series.code, 0) << series.body;

    const auto records = emulator_->WaitForRequests("service_api", 4);
    ASSERT_EQ(records.size(), 4u);
    ASSERT_EQ(records[1].files.size(), 1u);
    EXPECT_EQ(records[1].files[0].field, "file");
    EXPECT_EQ(records[1].files[0].fileName, "vlKIV.log");
    EXPECT_EQ(records[1].files[0].content, ReadFileBytes(folder / "vlKIV.log"));
    EXPECT_EQ(records[2].body, kTicket);
}

TEST_F(ServiceApiTest, RefusesMissingTokensAndIncompleteBodies) {
    Start();
    const std::string bearer = "Authorization: Bearer " + Token(0);
    struct Case {
        std::string path;
        std::vector<std::string> headers;
        std::string body;
        std::int64_t code;
    };
    const Case cases[] = {
        {"/v1/support/tickets", {}, kTicket, 401},
        {"/v1/support/tickets", {"Authorization: Bearer forged"}, kTicket, 401},
        {"/v1/support/tickets", {bearer}, R"({"title":"t"})", 400},
        {"/v1/support/tickets",
         {bearer},
         R"({"title":"t","contents":"c","contact_type":"mobile","product_id":1,)"
         R"("product_version":"v","ticket_form_id":1,"attachment":[]})",
         400},
        {"/v1/product/series", {bearer}, R"({"client_sign":"cs"})", 400},
        {"/v1/crm/ticket/file/upload", {bearer}, "no form", 400},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Call(Post(Url(0, c.path), c.headers, c.body)).code, c.code) << c.path << " " << c.body;
    }
}

TEST_F(ServiceApiTest, AFailingFirstHostLeavesTheSecondToAnswer) {
    Start(
        R"([{"fail":{"status":200,"body":"{\"code\":401,\"msg\":\"unauthorized\"}","content_type":"application/json"}},{}])");
    const ApiAnswer first = Call(Post(Url(0, "/v3/user/client/token"), kTokenHeaders, kTokenBody));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.code, 401);
    const std::string token = Token(1);
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(Call(Post(Url(1, "/v1/product/series"), {"Authorization: Bearer " + token},
                        R"({"product_id":1, "client_sign":"cs"})"))
                  .code,
              0);
    const auto records = emulator_->WaitForRequests("service_api", 3);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].localPort, emulator_->ServiceApiHosts()[0].port);
    EXPECT_EQ(records[1].localPort, emulator_->ServiceApiHosts()[1].port);
}

}  // namespace
