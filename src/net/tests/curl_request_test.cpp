/*
 * Tests the curl request helpers against a loopback server that answers each connection with a
 * fixed reply and records the raw request bytes. Each test starts a server, calls CurlRequest,
 * GetRemoteFileSize or CurlFormDataRequest, then checks the returned text, the code out-parameter,
 * the recorded request and, on failure, the lines captured by TestLog. The code is preset to -1 so
 * that a call which never writes it cannot pass as 0. The transfer-failure and remote-size tests
 * are tables, with SCOPED_TRACE naming the case that fails.
 */
#include "net/curl_request.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>

#include "foundation/text_convert.h"
#include "net/redirect_limit.h"
#include "testing/loopback_server.h"

namespace {

// Shared empty header list for calls that add no header lines of their own.
const std::vector<std::string> kNoHeaders;

// GET with the flag pair the other GET tests use; returns the body and writes the curl transfer
// code into code.
std::string Get(const LoopbackServer& server, const std::string& path, int& code) {
    return CurlRequest(kCurlGet, server.WideUrl(path), kNoHeaders, true, false, "", code);
}

TEST(CurlRequestTest, GetSendsTheHeaderLinesInOrderOverHttp10AndDropsLineBreaks) {
    // Content-Length 6 covers "a\r\nb\r\n", so the expected "ab" shows that CR and LF are stripped
    // from the returned body, not cut off by the server.
    LoopbackServer server(AnswerWith("HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\na\r\nb\r\n"));
    int code = -1;
    const std::string body =
        CurlRequest(kCurlGet, server.WideUrl("/cfg?x=1"), {"X-One: 1", "X-Two: 2"}, true, false, "", code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(body, "ab");
    // The request line shows the GET goes out as HTTP/1.0, and comparing the two find positions
    // shows the header lines keep the order they were given in.
    const std::string request = server.WaitForRequests(1).at(0);
    EXPECT_TRUE(request.starts_with("GET /cfg?x=1 HTTP/1.0\r\n")) << request;
    const auto one = request.find("\r\nX-One: 1\r\n");
    ASSERT_NE(one, std::string::npos);
    EXPECT_GT(request.find("\r\nX-Two: 2\r\n"), one);
}

TEST(CurlRequestTest, PostSendsItsBody) {
    LoopbackServer server(AnswerWith("HTTP/1.0 200 OK\r\n\r\n{\"ok\":1}"));
    int code = -1;
    EXPECT_EQ(CurlRequest(kCurlPost, server.WideUrl("/api"), {"Content-Type: application/json"}, true, false,
                          "{\"a\":\"b\"}", code),
              "{\"ok\":1}");
    EXPECT_EQ(code, 0);
    const std::string request = server.WaitForRequests(1).at(0);
    EXPECT_TRUE(request.starts_with("POST /api HTTP/1.0\r\n")) << request;
    // 9 is the byte length of {"a":"b"}, so Content-Length is derived from the body passed in.
    EXPECT_NE(request.find("\r\nContent-Length: 9\r\n"), std::string::npos);
    EXPECT_TRUE(request.ends_with("\r\n\r\n{\"a\":\"b\"}"));
}

TEST(CurlRequestTest, HeadWithHeadersReturnsTheHeaderText) {
    LoopbackServer server(AnswerWith("HTTP/1.1 200 OK\r\nContent-Length: 42\r\nConnection: close\r\n\r\n"));
    int code = -1;
    // With the flags swapped, the raw header block is returned in place of a body, and the request
    // goes out as HTTP/1.1, unlike the GET and POST above.
    EXPECT_EQ(CurlRequest(kCurlHead, server.WideUrl("/f"), kNoHeaders, false, true, "", code),
              "HTTP/1.1 200 OK\r\nContent-Length: 42\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(server.WaitForRequests(1).at(0).starts_with("HEAD /f HTTP/1.1\r\n"));
}

TEST(CurlRequestTest, AnHttpErrorStatusIsNoTransferError) {
    LoopbackServer server(AnswerWith("HTTP/1.0 404 Not Found\r\n\r\ngone"));
    int code = -1;
    // A 404 still returns its body with code 0: code reports curl transfer errors, not the HTTP
    // status.
    EXPECT_EQ(Get(server, "/x", code), "gone");
    EXPECT_EQ(code, 0);
}

TEST(CurlRequestTest, TransferFailuresGiveTheirCodeAndLogLine) {
    // One byte more than kMaxCurlResponseBytes, so the whole answer is refused and the transfer
    // ends with CURLE_WRITE_ERROR.
    const std::string tooLarge = "HTTP/1.0 200 OK\r\n\r\n" + std::string(kMaxCurlResponseBytes + 1, 'x');
    const struct {
        const char* name;
        LoopbackServer::Handler handler;
        // Expected curl code, which the log line must also carry.
        int code;
        // Connections the server must see: the first request plus one for each of the
        // kMaxRedirects hops that are followed, and a single one when the file: redirect is
        // refused.
        int connections;
    } cases[] = {
        {"endless redirects", AnswerWith("HTTP/1.0 302 Found\r\nLocation: /loop\r\n\r\n"),
         CURLE_TOO_MANY_REDIRECTS, kMaxRedirects + 1},
        {"redirect to a file", AnswerWith("HTTP/1.0 302 Found\r\nLocation: file:///etc/passwd\r\n\r\n"),
         CURLE_UNSUPPORTED_PROTOCOL, 1},
        {"answer beyond the limit", AnswerWith(tooLarge), CURLE_WRITE_ERROR, 1},
        {"no status line", AnswerWith("hello\r\n\r\n"), CURLE_UNSUPPORTED_PROTOCOL, 1},
        {"truncated body", AnswerWith("HTTP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\nabc"),
         CURLE_PARTIAL_FILE, 1},
        {"silent", [](ServerConnection& connection) { connection.WaitForPeerCloseOrStop(); },
         CURLE_OPERATION_TIMEDOUT, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestLog log;
        LoopbackServer server(c.handler);
        int code = -1;
        const auto started = std::chrono::steady_clock::now();
        Get(server, "/start", code);
        // Loose on purpose: a sanitizer build on a busy machine moves 16 MiB slowly; an unbounded
        // request would hang far longer than this.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(server.Connections(), c.connections);
        // Each failure writes exactly one error line, carrying the same code that is returned.
        EXPECT_EQ(log.Text(),
                  TestLog::Line("[ERROR] %d - curl request, curl easy perform failed, code=[%d].", c.code));
    }
}

TEST(CurlRequestTest, RefusedConnection) {
    int code = -1;
    // Nothing is expected to listen on ClosedPort(), so the connect is refused, giving an empty
    // result and CURLE_COULDNT_CONNECT.
    const std::u16string url = u"http://127.0.0.1:" + Utf8ToWide(std::to_string(ClosedPort())) + u"/x";
    EXPECT_EQ(CurlRequest(kCurlGet, url, kNoHeaders, true, false, "", code), "");
    EXPECT_EQ(code, CURLE_COULDNT_CONNECT);
}

TEST(CurlRequestTest, RemoteFileSizeSendsItsHeadersAndReadsTheFinalLength) {
    LoopbackServer server(AnswerWith("HTTP/1.1 200 OK\r\nContent-Length: 123456789012\r\n\r\n"));
    // 123456789012 is above 2^32, so the size must be carried as a 64-bit value; the second
    // argument is sent as the Host header.
    EXPECT_EQ(GetRemoteFileSize(server.WideUrl("/pkg.exe"), u"cdn.example"), 123456789012);
    const std::string request = server.WaitForRequests(1).at(0);
    EXPECT_TRUE(request.starts_with("HEAD /pkg.exe HTTP/1.1\r\nHost: cdn.example\r\n")) << request;
    // Apart from Host, the probe sends these three lines, with connection: close in lower case
    // exactly as matched here.
    for (const char* line :
         {"\r\nconnection: close\r\n", "\r\nCache-Control: no-cache\r\n", "\r\nPragma: no-cache\r\n"}) {
        EXPECT_NE(request.find(line), std::string::npos) << line;
    }
}

TEST(CurlRequestTest, RemoteFileSizeOfVariousAnswers) {
    const struct {
        const char* name;
        std::vector<std::string> answers;  // one per connection, the last repeated
        // Expected size; 0 is what every failure to learn a size gives.
        std::int64_t size;
    } cases[] = {
        {"after a redirect",
         {"HTTP/1.1 302 Found\r\nLocation: /real\r\nContent-Length: 5\r\n\r\n",
          "HTTP/1.1 200 OK\r\nContent-Length: 777\r\n\r\n"},
         777},
        {"lower-case name", {"HTTP/1.1 200 OK\r\ncontent-length: 99\r\n\r\n"}, 0},
        {"absurd length", {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n"}, 0},
        {"no length", {"HTTP/1.1 200 OK\r\n\r\n"}, 0},
        {"no status line", {"garbage\r\n\r\n"}, 0},
    };
    // The redirect case ignores the Content-Length 5 on the 302 and returns the final 777; the
    // lower-case case shows the name is matched by case; the absurd length does not fit in 64
    // bits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<std::size_t> served{0};
        // served counts connections, so the n-th connection gets answers[n], clamped to the last
        // entry.
        LoopbackServer server([&](ServerConnection& connection) {
            connection.ReadRequest();
            connection.Send(c.answers[std::min(served++, c.answers.size() - 1)]);
        });
        EXPECT_EQ(GetRemoteFileSize(server.WideUrl("/f"), u""), c.size);
    }
    LoopbackServer neverAsked(AnswerWith("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n"));
    // A host holding CR LF is rejected before any connection is made, so no extra header line can
    // reach the server.
    EXPECT_EQ(GetRemoteFileSize(neverAsked.WideUrl("/f"), u"cdn.example\r\nX-Injected: 1"), 0);
    EXPECT_EQ(neverAsked.Connections(), 0);
    const std::u16string refused = u"http://127.0.0.1:" + Utf8ToWide(std::to_string(ClosedPort())) + u"/f";
    // A refused connection also yields 0 rather than an error code.
    EXPECT_EQ(GetRemoteFileSize(refused, u""), 0);
}

TEST(CurlRequestTest, FormDataUploadsTheFile) {
    TempDir dir;
    // The mixed CRLF and LF endings check that the file bytes go out unchanged, unlike the
    // stripping applied to response bodies.
    WriteFileBytes(dir / "kiv.log", "line one\r\nline two\n");
    LoopbackServer server(AnswerWith("HTTP/1.0 200 OK\r\n\r\n{\"code\":0}\r\n"));
    int code = -1;
    // Takes a narrow URL (Url, not WideUrl); the trailing CRLF of the answer is dropped from the
    // result.
    EXPECT_EQ(CurlFormDataRequest(server.Url("/upload"), {"X-Token: t"}, dir / "kiv.log", code),
              "{\"code\":0}");
    EXPECT_EQ(code, 0);
    const std::string request = server.WaitForRequests(1).at(0);
    EXPECT_TRUE(request.starts_with("POST /upload HTTP/1.0\r\n")) << request;
    EXPECT_NE(request.find("\r\nX-Token: t\r\n"), std::string::npos);
    EXPECT_NE(request.find("Content-Type: multipart/form-data; boundary="), std::string::npos);
    // The part is named "file", and filename is the last component of the path.
    EXPECT_NE(request.find("Content-Disposition: form-data; name=\"file\"; filename=\"kiv.log\"\r\n"),
              std::string::npos);
    // The file content sits between the blank line that ends the part headers and the next
    // boundary.
    EXPECT_NE(request.find("\r\n\r\nline one\r\nline two\n\r\n--"), std::string::npos);
}

TEST(CurlRequestTest, FormDataOfAMissingFileFails) {
    TestLog log;
    TempDir dir;
    LoopbackServer server(AnswerWith("HTTP/1.0 200 OK\r\n\r\n"));
    int code = -1;
    // A missing file gives an empty result and some non-zero code, and the form-data log line
    // reports that same code.
    EXPECT_EQ(CurlFormDataRequest(server.Url("/upload"), {}, dir / "missing.log", code), "");
    EXPECT_NE(code, CURLE_OK);
    EXPECT_EQ(
        log.Text(),
        TestLog::Line("[ERROR] %d - curl form data request, curl easy perform failed, code=[%d].", code));
}

}  // namespace
