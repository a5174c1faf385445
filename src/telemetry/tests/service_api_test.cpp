// The service API client against the emulator: tokens, the host switch, uploads, tickets and the
// product series report, with the headers and bodies the service expects.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/json_object.h"
#include "foundation/text_convert.h"
#include "platform/folders.h"
#include "telemetry/service_api.h"
#include "testing/logged_machine.h"
#include "testing/loopback_server.h"
#include "testing/telemetry_emulator.h"

namespace {

// The headers every service API request carries (those the HTTP library adds aside); the emulator keeps
// no header order, so only their values are compared.
void ExpectHeaders(const EmulatorRequest& request,
                   const std::vector<std::pair<std::string, std::string>>& headers) {
    for (const auto& [name, value] : headers) {
        EXPECT_EQ(request.Header(name), value) << name;
    }
}

class ServiceApi : public testing::Test {
  protected:
    void Start(const std::string& hosts = "[{},{}]") {
        std::string error;
        emulator_ = ServicesEmulator::Start(R"({"service_api":{"hosts":)" + hosts + "}}", &error);
        ASSERT_TRUE(emulator_) << error;
        UseEmulatorForServiceApi(*emulator_);
    }
    int Port(std::size_t host) const { return emulator_->ServiceApiHosts().at(host).port; }
    std::vector<EmulatorRequest> Requests(std::size_t count) const {
        return emulator_->WaitForRequests("service_api", count);
    }
    std::string LogPath() const { return WideToUtf8(TempFolder()) + "Velmora/KIV/vlKIV.log"; }

    LoggedMachine machine_;
    std::unique_ptr<ServicesEmulator> emulator_;
};

TEST_F(ServiceApi, TokenRequestWithItsHeadersInOrder) {
    Start();
    const std::string token = RequestServiceToken("14424", "sign-1", "1.2.3");
    EXPECT_EQ(token.rfind("emu-token-", 0), 0u) << token;
    const auto requests = Requests(1);
    ASSERT_EQ(requests.size(), 1u);
    const EmulatorRequest& request = requests[0];
    EXPECT_EQ(request.localPort, Port(0));
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v3/user/client/token");
    EXPECT_EQ(request.version, "HTTP/1.0");
    ExpectHeaders(request, {{"X-Client-Type", "1"},
                            {"Content-Type", "application/json"},
                            {"X-Client-Sn", "sign-1"},
                            {"X-Prod-Id", "14424"},
                            {"X-Prod-Ver", "1.2.3"}});
    EXPECT_FALSE(request.Header("X-App-Key").empty());
    EXPECT_EQ(request.status, 200) << "the build's credentials are the service's: " << request.note;
    EXPECT_EQ(request.body.rfind(R"({"grant_type":"client_credentials","app_secret":")", 0), 0u);
}

// An installer without a version of its own still sends the version header, empty: the service tells a
// missing header from an empty one. The emulator's HTTP library skips a header without a value, so the
// request is read as it was sent, by a plain loopback server.
TEST_F(ServiceApi, TokenRequestSendsHeadersWithEmptyValues) {
    LoopbackServer server(
        AnswerWith("HTTP/1.0 200 OK\r\nContent-Type: "
                   "application/json\r\n\r\n{\"code\":0,\"data\":{\"access_token\":\"t\"}}"));
    ServiceApiSettings settings = BuildServiceApiSettings();
    settings.primaryHost = server.Url("");
    settings.secondaryHost = server.Url("");
    SetServiceApiSettings(settings);
    EXPECT_EQ(RequestServiceToken("14424", "", ""), "t");
    const auto requests = server.WaitForRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    const std::string& request = requests[0];
    EXPECT_NE(request.find("\r\nX-Client-Sn:\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nX-Prod-Ver:\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nX-Prod-Id: 14424\r\n"), std::string::npos) << request;
}

TEST_F(ServiceApi, TheSecondHostAnswersWhenTheFirstDoesNotSaySuccess) {
    struct Case {
        const char* what;
        std::string hosts;
        std::size_t requests;
        bool token;
    };
    const Case cases[] = {
        {"first succeeds", "[{},{}]", 1, true},
        {"first says 401", R"([{"fail":{"status":200,"body":"{\"code\":401}"}},{}])", 2, true},
        {"first is no JSON", R"([{"fail":{"status":500,"body":"busy"}},{}])", 2, true},
        {"first is down", R"([{"refuse":true},{}])", 1, true},
        {"both fail: the second answer is final",
         R"([{"fail":{"status":500,"body":"busy"}},)"
         R"({"fail":{"status":200,"body":"{\"code\":402}"}}])",
         2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.hosts);
        EXPECT_EQ(!RequestServiceToken("14424", "sign-1", "1.2.3").empty(), c.token);
        const auto requests = Requests(c.requests);
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_EQ(requests.back().localPort,
                  Port(c.requests == 2 || c.hosts.find("refuse") != std::string::npos));
        if (requests.size() == 2) {
            EXPECT_EQ(requests[0].localPort, Port(0));
            EXPECT_EQ(requests[0].body, requests[1].body);
            for (const char* name :
                 {"X-Client-Type", "Content-Type", "X-App-Key", "X-Client-Sn", "X-Prod-Id", "X-Prod-Ver"}) {
                EXPECT_EQ(requests[0].Header(name), requests[1].Header(name)) << name;
            }
        }
    }
    EXPECT_TRUE(machine_.Log().Contains(
        TestLog::Line("[ERROR] %d - get token failed! result=[%s].", "{\"code\":402}")));
    EXPECT_FALSE(machine_.Log().Contains("switch host domain.")) << "the token request switches silently";
}

TEST_F(ServiceApi, ATokenAnswerWithoutATokenStopsTheReport) {
    const char* answers[] = {R"({\"code\":0})", R"({\"code\":0,\"data\":{}})",
                             R"({\"code\":0,\"data\":\"x\"})"};
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        Start(std::string(R"([{"fail":{"status":200,"body":")") + answer + R"("}},{}])");
        CSupportReporter reporter;
        reporter.SetTicketInfo(u"t", u"c", u"a@b.c");
        EXPECT_FALSE(reporter.SendReport(u""));
        EXPECT_EQ(Requests(1).size(), 1u) << "nothing but the token request";
    }
    EXPECT_TRUE(machine_.Log().Contains(TestLog::Line("[ERROR] %d - send file failed! not init.")));
}

TEST_F(ServiceApi, ATicketWithTheLogAndTheExtraFileAttachedInUploadOrder) {
    Start();
    const std::string extra = (machine_.dir() / "extra.txt");
    WriteFileBytes(extra, "extra file\n");
    CSupportReporter reporter;
    reporter.SetProductId("10819");
    reporter.SetProductVersion("2.1.0");
    ASSERT_TRUE(reporter.SetTicketInfo(u"Install failed", u"It stopped at 50 % \u00e8", u"me@example.com"));
    ASSERT_TRUE(reporter.SendReport(Utf8ToWide(extra)));

    const auto requests = Requests(4);
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].path, "/v3/user/client/token");
    EXPECT_EQ(requests[0].Header("X-Prod-Id"), "14424");
    EXPECT_EQ(requests[0].Header("X-Client-Sn"), reporter.ClientSign());
    for (std::size_t i : {1u, 2u}) {
        const EmulatorRequest& upload = requests[i];
        EXPECT_EQ(upload.path, "/v1/crm/ticket/file/upload");
        EXPECT_EQ(upload.Header("Authorization").rfind("Bearer emu-token-", 0), 0u);
        EXPECT_EQ(upload.Header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
        ASSERT_EQ(upload.files.size(), 1u);
        EXPECT_EQ(upload.files[0].field, "file");
    }
    EXPECT_EQ(requests[1].files[0].fileName, "vlKIV.log");
    EXPECT_NE(requests[1].files[0].content.find("contact: me@example.com"), std::string::npos);
    EXPECT_EQ(requests[2].files[0].fileName, "extra.txt");
    EXPECT_EQ(requests[2].files[0].content, "extra file\n");

    const EmulatorRequest& ticket = requests[3];
    EXPECT_EQ(ticket.path, "/v1/support/tickets");
    EXPECT_EQ(ticket.status, 200) << ticket.note;
    ExpectHeaders(ticket, {{"Authorization", requests[1].Header("Authorization")},
                           {"Content-Type", "application/json"}});
    ASSERT_EQ(reporter.UploadAnswers().size(), 2u);
    std::string attachments;
    for (const std::string& answer : reporter.UploadAnswers()) {
        CJsonObject json(answer), data;
        ASSERT_TRUE(json.GetMemberObject("data", data)) << answer;
        attachments += (attachments.empty() ? "" : ",") + data.ToString();
    }
    EXPECT_NE(attachments.find("emu-file-"), std::string::npos);
    EXPECT_EQ(ticket.body, R"({"title":"Install failed","contents":"It stopped at 50 % )"
                           "\xC3\xA8"
                           R"(","contact_type":"email","email":"me@example.com","product_id":10819,)"
                           R"("product_version":"2.1.0","ticket_form_id":10310875932697,"attachment":[)" +
                               attachments + "]}");
    EXPECT_TRUE(machine_.Log().Contains(TestLog::Line("[INFO] %d - contact: %s", "me@example.com")));
    EXPECT_TRUE(machine_.Log().Contains(TestLog::Line("[INFO] %d - report support.")));
}

TEST_F(ServiceApi, ContactTypeFollowsTheAtSign) {
    struct Case {
        std::u16string contact;
        std::string members;
    };
    const Case cases[] = {
        {u"a@b", R"("contact_type":"email","email":"a@b")"},
        {u"+39 333 1234567", R"("contact_type":"mobile","mobile":"+39 333 1234567")"},
        {u"", R"("contact_type":"mobile","mobile":"")"},
    };
    for (const Case& c : cases) {
        Start();
        CSupportReporter reporter;
        reporter.SetTicketInfo(u"t", u"c", c.contact);
        ASSERT_TRUE(reporter.SendReport(u""));
        const auto requests = Requests(3);
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_NE(requests[2].body.find(R"("contents":"c",)" + c.members + R"(,"product_id":0,)"),
                  std::string::npos)
            << requests[2].body;
    }
}

TEST_F(ServiceApi, NoAttachmentNoTicket) {
    Start();
    CSupportReporter reporter;
    reporter.SetTicketInfo(u"t", u"c", u"a@b.c");
    ASSERT_EQ(unlink(LogPath().c_str()), 0);
    EXPECT_FALSE(reporter.SendReport(Utf8ToWide((machine_.dir() / "missing.txt"))));
    const auto requests = Requests(2);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v3/user/client/token");
}

TEST_F(ServiceApi, UploadsAndTicketsSwitchHostsAndSaySo) {
    Start(R"([{"fail":{"status":200,"body":"{\"code\":401}"}},{}])");
    CSupportReporter reporter;
    reporter.SetTicketInfo(u"t", u"c", u"a@b.c");
    ASSERT_TRUE(reporter.SendReport(u""));
    const auto requests = Requests(6);
    ASSERT_EQ(requests.size(), 6u);
    const char* paths[] = {"/v3/user/client/token", "/v1/crm/ticket/file/upload", "/v1/support/tickets"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(requests[i].path, paths[i / 2]);
        EXPECT_EQ(requests[i].localPort, Port(i % 2));
    }
    const std::string warning = TestLog::Line("[WARN] %d - switch host domain.");
    const std::string log = machine_.Log().Text();
    std::size_t count = 0;
    for (auto at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 2u);
}

TEST_F(ServiceApi, ProductSeriesReport) {
    Start();
    EXPECT_TRUE(PostProductSeries("10819", "sign-1"));
    const auto requests = Requests(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("X-Prod-Id"), "10819");
    EXPECT_EQ(requests[0].Header("X-Prod-Ver"), "1.1.1");
    EXPECT_EQ(requests[0].Header("X-Client-Sn"), "sign-1");
    const EmulatorRequest& series = requests[1];
    EXPECT_EQ(series.path, "/v1/product/series");
    EXPECT_EQ(series.status, 200) << series.note;
    EXPECT_EQ(series.Header("Content-Type"), "application/json");
    EXPECT_EQ(series.Header("Authorization").rfind("Bearer emu-token-", 0), 0u);
    EXPECT_EQ(series.body, R"({"product_id":10819, "client_sign":"sign-1"})");
    EXPECT_TRUE(machine_.Log().Contains(TestLog::Line("[INFO] %d - post info ok.")));

    // A sign that is no plain text still makes a well-formed document.
    EXPECT_TRUE(PostProductSeries("10819", "a\"b"));
    const auto more = Requests(4);
    ASSERT_EQ(more.size(), 4u);
    EXPECT_EQ(more[3].body, R"({"product_id":10819, "client_sign":"a\"b"})");
}

TEST_F(ServiceApi, AProductSeriesReportThatFails) {
    Start(R"([{"refuse":true},{"refuse":true}])");
    EXPECT_FALSE(PostProductSeries("10819", "sign-1"));
    EXPECT_TRUE(machine_.Log().Contains(TestLog::Line("[ERROR] %d - post info failed! result=[%s].", "")));
}

}  // namespace
