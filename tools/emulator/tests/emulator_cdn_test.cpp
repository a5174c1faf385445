// The CDN: byte ranges on several addresses sharing a port, and each fault an address can be given.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "emulator/harness.h"
#include "test_client.h"
#include "testing/temp_dir.h"

namespace {

// 300000 bytes splits into the 100000 and 200000 byte ranges used below.
constexpr std::size_t kPackageSize = 300000;

class CdnTest : public ::testing::Test {
  protected:
    // a.run under pkg is the package. A different 1000-byte file at the same path under old serves
    // an address whose root is changed.
    void SetUp() override {
        package_ = PatternBytes(kPackageSize);
        ::mkdir((folder_ / "pkg").c_str(), 0700);
        ::mkdir((folder_ / "old").c_str(), 0700);
        ::mkdir((folder_ / "old/pkg").c_str(), 0700);
        WriteFileBytes(folder_ / "pkg/a.run", package_);
        WriteFileBytes(folder_ / "old/pkg/a.run", PatternBytes(1000, 7));
    }

    // A CDN on 127.0.0.2 and 127.0.0.3 over the package folder; per-address settings as JSON members.
    void StartCdn(const std::string& second = "{}", const std::string& first = "{}") {
        const std::string scenario = R"({"cdn":{"addresses":["127.0.0.2","127.0.0.3"],"threads":4,"root":")" +
                                     folder_.path() + R"(","per_address":{"127.0.0.2":)" + first +
                                     R"(,"127.0.0.3":)" + second + "}}}";
        std::string error;
        emulator_ = ServicesEmulator::Start(scenario, &error);
        ASSERT_TRUE(emulator_) << error;
    }

    std::string Url(std::size_t address, const std::string& path = "/pkg/a.run") const {
        return emulator_->CdnUrls().at(address) + path;
    }

    HttpAnswer Get(std::size_t address, const std::string& range = {},
                   const std::string& path = "/pkg/a.run") const {
        HttpCall call(Url(address, path));
        if (!range.empty()) {
            call.headers.push_back("Range: " + range);
        }
        return Fetch(call);
    }

    // The request is built by hand so the HTTP version is exact. Connection: Close ends the
    // exchange after one answer, and any extra header must end with CRLF.
    std::string RequestText(const std::string& version, const std::string& extra = {}) const {
        return "GET /pkg/a.run " + version + "\r\nAccept: */*\r\nHost: 127.0.0.3\r\nConnection: Close\r\n" +
               extra + "\r\n";
    }

    TempDir folder_;
    std::string package_;
    std::unique_ptr<ServicesEmulator> emulator_;
};

TEST_F(CdnTest, ServesRangesFromEveryAddressOnOneSharedPort) {
    StartCdn();
    ASSERT_EQ(emulator_->CdnAddresses(), (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
    EXPECT_EQ(emulator_->CdnUrls()[1], "http://127.0.0.3:" + std::to_string(emulator_->CdnPort()));

    const HttpAnswer low = Get(0, "bytes=0-99999");
    const HttpAnswer high = Get(1, "bytes=100000-299999");
    EXPECT_EQ(low.status, 206);
    EXPECT_EQ(low.Header("Content-Range"), "bytes 0-99999/300000");
    EXPECT_EQ(low.body, package_.substr(0, 100000));
    EXPECT_EQ(high.status, 206);
    EXPECT_EQ(high.Header("Content-Range"), "bytes 100000-299999/300000");
    EXPECT_EQ(high.body, package_.substr(100000));
    EXPECT_FALSE(high.Header("Last-Modified").empty());

    const auto records = emulator_->WaitForRequests("cdn", 2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].localAddress, "127.0.0.2");
    EXPECT_EQ(records[1].localAddress, "127.0.0.3");
    EXPECT_EQ(records[1].localPort, emulator_->CdnPort());
    EXPECT_EQ(records[1].range, "bytes=100000-299999");
    // 299999 - 100000 + 1 = 200000 bytes. The recorded body is empty because a GET carries none.
    EXPECT_EQ(records[1].bytesSent, 200000);
    EXPECT_EQ(records[1].status, 206);
    EXPECT_TRUE(records[1].body.empty());
}

TEST_F(CdnTest, AnswersEachFormOfRangeAndHead) {
    StartCdn();
    struct Case {
        std::string range;
        long status;
        std::string contentRange;
        std::string body;
    };
    const Case cases[] = {
        {"", 200, "", package_},
        {"bytes=0-1", 206, "bytes 0-1/300000", package_.substr(0, 2)},
        {"bytes=299990-", 206, "bytes 299990-299999/300000", package_.substr(299990)},
        {"bytes=-5", 206, "bytes 299995-299999/300000", package_.substr(299995)},
        {"bytes=299999-400000", 206, "bytes 299999-299999/300000", package_.substr(299999)},
        {"bytes=300000-", 416, "bytes */300000", ""},
    };
    for (const Case& c : cases) {
        const HttpAnswer answer = Get(0, c.range);
        EXPECT_EQ(answer.status, c.status) << c.range;
        EXPECT_EQ(answer.Header("Content-Range"), c.contentRange) << c.range;
        EXPECT_TRUE(answer.body == c.body) << c.range;
    }
    const HttpAnswer head = Fetch(HttpCall(Url(0)).Method("HEAD"));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("Content-Length"), "300000");
    EXPECT_TRUE(head.body.empty());

    EXPECT_EQ(Get(0, "", "/pkg/missing.run").status, 404);
    // Sent raw so the escaped dots reach the server as written. The answer is 404 rather than a
    // file outside the root.
    const RawAnswer outside = RawExchange("127.0.0.2", emulator_->CdnPort(),
                                          "GET /pkg/%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(outside.head.substr(0, 12), "HTTP/1.1 404");
}

TEST_F(CdnTest, AnAddressWithoutRangeSupportSendsTheWholeFile) {
    StartCdn(R"({"ranges":false})");
    const HttpAnswer ranged = Get(0, "bytes=0-1");
    const HttpAnswer whole = Get(1, "bytes=0-1");
    EXPECT_EQ(ranged.status, 206);
    EXPECT_EQ(whole.status, 200);
    EXPECT_FALSE(whole.HasHeader("Content-Range"));
    EXPECT_EQ(whole.Header("Content-Length"), "300000");
    EXPECT_TRUE(whole.body == package_);
}

// On the chunked address an HTTP/1.1 request gets 200 and the whole file in chunks, even when it
// asks for a range. curl joins the chunks back into the file. HTTP/1.0 cannot take chunks, so it
// gets a Content-Length.
TEST_F(CdnTest, AChunkedAddressChunksForHttp11AndNotForHttp10) {
    StartCdn(R"({"chunked":true})");
    const RawAnswer chunked =
        RawExchange("127.0.0.3", emulator_->CdnPort(), RequestText("HTTP/1.1", "Range: bytes=0-1\r\n"));
    EXPECT_EQ(chunked.head.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_NE(chunked.head.find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_EQ(chunked.head.find("Content-Length"), std::string::npos);
    EXPECT_TRUE(Get(1).body == package_) << "the chunks carry the whole file";

    const RawAnswer plain = RawExchange("127.0.0.3", emulator_->CdnPort(), RequestText("HTTP/1.0"));
    EXPECT_EQ(plain.head.find("Transfer-Encoding"), std::string::npos);
    EXPECT_NE(plain.head.find("Content-Length: 300000"), std::string::npos);
    EXPECT_TRUE(plain.body == package_);
}

TEST_F(CdnTest, RedirectsWithAbsoluteRelativeAndPathLocations) {
    StartCdn(R"({"redirect":{"location":"../pkg/{suffix}","match_prefix":"/moved/"}})",
             R"({"redirect":{"location":"{cdn_url:1}/pkg/{suffix}","match_prefix":"/moved/","status":301}})");
    const HttpAnswer absolute = Get(0, "", "/moved/a.run");
    EXPECT_EQ(absolute.status, 301);
    EXPECT_EQ(absolute.Header("Location"), Url(1));
    const HttpAnswer relative = Get(1, "", "/moved/a.run");
    EXPECT_EQ(relative.status, 302);
    EXPECT_EQ(relative.Header("Location"), "../pkg/a.run");
    EXPECT_EQ(Get(0).status, 200) << "paths outside the prefix are served";

    const HttpAnswer followed = Fetch(HttpCall(Url(0, "/moved/a.run")).FollowRedirects());
    EXPECT_EQ(followed.status, 200);
    EXPECT_TRUE(followed.body == package_);
    const auto records = emulator_->WaitForRequests("cdn", 5);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[3].localAddress, "127.0.0.2");
    EXPECT_EQ(records[4].localAddress, "127.0.0.3");
    EXPECT_EQ(records[4].path, "/pkg/a.run");
}

TEST_F(CdnTest, AddressesCanServeAnErrorTypeOrAnotherFile) {
    StartCdn(R"({"root":")" + (folder_ / "old") + R"("})", R"({"content_type":"text/html; error"})");
    EXPECT_EQ(Get(0).Header("Content-Type"), "text/html; error");
    const HttpAnswer other = Fetch(HttpCall(Url(1)).Method("HEAD"));
    EXPECT_EQ(other.Header("Content-Length"), "1000");
    EXPECT_EQ(other.Header("Content-Type"), "application/octet-stream");
}

// What a misbehaving CDN does: cuts long ranges short (the Content-Range says which part came), stops
// serving ranges after the first requests, and labels the plain file with a content coding. Every file
// answer carries the nginx-style tag of the file's time and size.
TEST_F(CdnTest, CutsRangesStopsServingThemAndLabelsACoding) {
    StartCdn(R"({"range_cap":1000,"ranges_first":2,"content_encoding":"gzip"})");
    const HttpAnswer first = Get(1, "bytes=100-");
    EXPECT_EQ(first.status, 206);
    EXPECT_EQ(first.Header("Content-Range"), "bytes 100-1099/300000");
    EXPECT_EQ(first.body, package_.substr(100, 1000));
    EXPECT_EQ(first.Header("Content-Encoding"), "gzip");
    EXPECT_EQ(Get(1, "bytes=0-1").status, 206);
    const HttpAnswer whole = Get(1, "bytes=2000-2999");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, package_);

    const HttpAnswer plain = Get(0, "bytes=100-");
    EXPECT_EQ(plain.Header("Content-Range"), "bytes 100-299999/300000");
    EXPECT_FALSE(plain.HasHeader("Content-Encoding"));
    struct stat info {};
    ASSERT_EQ(::stat((folder_ / "pkg/a.run").c_str(), &info), 0);
    char tag[64];
    std::snprintf(tag, sizeof(tag), "\"%llx-%llx\"", static_cast<unsigned long long>(info.st_mtime),
                  static_cast<unsigned long long>(info.st_size));
    EXPECT_EQ(plain.Header("ETag"), tag);
    EXPECT_EQ(whole.Header("ETag"), tag);
}

TEST_F(CdnTest, FailsTheFirstRequestsWithTheScriptedStatus) {
    StartCdn(R"({"error":{"status":503,"first":2}})", R"({"error":{"status":500}})");
    EXPECT_EQ(Get(1).status, 503);
    EXPECT_EQ(Fetch(HttpCall(Url(1)).Method("HEAD")).status, 503);
    EXPECT_EQ(Get(1).status, 200);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Get(0).status, 500);
    }
}

// Only the first connection is cut at 10000 bytes, which curl reports as a partial file. The
// second gets all 200000, and each record keeps the bytes actually sent.
TEST_F(CdnTest, CutsTheFirstConnectionAfterTheGivenBytes) {
    StartCdn(R"({"cut":{"after_bytes":10000,"first":1}})");
    const HttpAnswer cut = Get(1, "bytes=0-199999");
    EXPECT_EQ(cut.result, CURLE_PARTIAL_FILE);
    EXPECT_EQ(cut.body.size(), 10000u);
    EXPECT_TRUE(cut.body == package_.substr(0, 10000));
    const HttpAnswer next = Get(1, "bytes=0-199999");
    EXPECT_EQ(next.result, CURLE_OK);
    EXPECT_EQ(next.body.size(), 200000u);
    const auto records = emulator_->WaitForRequests("cdn", 2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].bytesSent, 10000);
    EXPECT_EQ(records[1].bytesSent, 200000);
}

TEST_F(CdnTest, StallsAfterTheGivenBytesThenGoesOn) {
    StartCdn(R"({"stall":{"after_bytes":20000,"seconds":2}})");
    RawConnection connection("127.0.0.3", emulator_->CdnPort());
    ASSERT_TRUE(connection.Send(RequestText("HTTP/1.1")));
    // The head, then the body up to the stall (each read stops at what it asks for).
    std::size_t headEnd = std::string::npos;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((headEnd = connection.Received().find("\r\n\r\n")) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline &&
           connection.ReadUntil(connection.Received().size() + 1, std::chrono::seconds(1)).size() > 0) {
    }
    ASSERT_NE(headEnd, std::string::npos);
    // Then exactly 20000 body bytes are asked for, the point where the stall begins.
    connection.ReadUntil(headEnd + 4 + 20000, std::chrono::seconds(10));
    EXPECT_EQ(connection.Received().size() - headEnd - 4, 20000u) << "the body reaches the stall";
    // Nothing more while the stall lasts.
    EXPECT_TRUE(connection.QuietFor(std::chrono::milliseconds(200))) << "the body stops at the stall";
    // The rest arrives once the stall ends: head, blank line and all 300000 body bytes.
    const std::size_t total = headEnd + 4 + kPackageSize;
    EXPECT_EQ(connection.ReadUntil(total, std::chrono::seconds(10)).size(), total) << "and goes on after it";
    EXPECT_TRUE(connection.Received().substr(headEnd + 4) == package_);
}

TEST_F(CdnTest, KeepsEachConnectionToTheRateLimit) {
    StartCdn(R"({"rate_limit":200000})");
    const auto start = std::chrono::steady_clock::now();
    const HttpAnswer answer = Get(1, "bytes=0-99999");
    // 100000 bytes at 200000 per second: the last of ten pieces leaves no earlier than 450 ms in.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_EQ(answer.body.size(), 100000u);
}

TEST_F(CdnTest, ReportsASharedPortThatIsTakenOnAnotherAddress) {
    StartCdn();
    const std::string port = std::to_string(emulator_->CdnPort());
    std::string error;
    const auto second = ServicesEmulator::Start(
        R"({"cdn":{"addresses":["127.0.0.4","127.0.0.3"],"threads":2,"port":)" + port + "}}", &error);
    EXPECT_FALSE(second);
    EXPECT_NE(error.find("cannot bind cdn 127.0.0.3:" + port), std::string::npos) << error;
}

}  // namespace
