/*
 * Drives CSimpleHttpClient, both through its pure functions and against a LoopbackServer on
 * 127.0.0.1. ParseUrl and SetTarget turn a URL into host, port, path and a Referer base.
 * BuildRequest writes the request text, HandleResponse reads a status and moves the target on a
 * redirect, and Exchange sends a request and reads one answer. PostRequest, as the server tests
 * show, sends the request, follows redirects up to kMaxRedirects and returns 0 on success or -1 on
 * failure. Failures are also checked through the lines written to TestLog.
 */
#include "net/simple_http_client.h"

#include <gtest/gtest.h>

#include <atomic>

#include "foundation/text_convert.h"
#include "net/http_response_parse.h"
#include "net/redirect_limit.h"
#include "testing/loopback_server.h"

namespace {

using namespace std::chrono_literals;

// Passed to each client whose server may never answer or never stop, since every such case must
// still end with a result.
constexpr SocketWaits kShortWaits{3, 100ms, 300ms};
// The fixed User-Agent line that every built request carries between Referer and Host.
const std::string kUserAgent =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)\r\n";
// A minimal success answer with an empty body.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

// Converts UTF-16 text to UTF-8 so it can be compared with byte strings and printed in traces.
std::string Narrow(const std::u16string& text) {
    return WideToUtf8(text);
}

// On success the scheme and host are lower-cased while the path keeps its case, with spaces
// written as %20 and '+' as %2B. A missing scheme means http, whitespace around the URL is
// dropped, and backslashes count as slashes. A URL fails if it has no path, a scheme other than
// http, a port outside 1 to 65535 or with other characters, an empty port, or a line break. Host,
// path and port are compared only after success.
TEST(SimpleHttpClientTest, ParseUrl) {
    const struct {
        std::u16string url;
        bool ok;
        std::u16string host;
        std::u16string path;
        std::uint16_t port;
    } cases[] = {
        {u"HTTP://Stats.Example.COM/Report/A b+c.php?Q=1", true, u"stats.example.com",
         u"/Report/A%20b%2Bc.php?Q=1", 80},
        {u"stats.example.com/r", true, u"stats.example.com", u"/r", 80},
        {u"  http://h:8080/p \t", true, u"h", u"/p", 8080},
        {u"http:\\\\h\\a\\b", true, u"h", u"/a/b", 80},
        {u"http://h:65535/", true, u"h", u"/", 65535},
        {u"http://host", false, u"", u"", 0},
        {u"https://host/p", false, u"host", u"/p", 80},
        {u"ftp://host/p", false, u"host", u"/p", 80},
        {u"http:///p", false, u"", u"/p", 80},
        {u"", false, u"", u"", 0},
        // Ports that are no port of the URL, and texts that would split the request.
        {u"http://h:0/p", false, u"h", u"/p", 0},
        {u"http://h:65536/p", false, u"h", u"/p", 0},
        {u"http://h:80x/p", false, u"h", u"/p", 0},
        {u"http://h:/p", false, u"h", u"/p", 0},
        {u"http://h/p\r\nX-Injected: 1", false, u"", u"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.url));
        CSimpleHttpClient client;
        EXPECT_EQ(client.ParseUrl(c.url), c.ok);
        if (c.ok) {
            EXPECT_EQ(client.Host(), c.host);
            EXPECT_EQ(client.Path(), c.path);
            EXPECT_EQ(client.Port(), c.port);
        }
    }
}

TEST(SimpleHttpClientTest, TargetsThatWouldSplitTheRequestAreRefused) {
    CSimpleHttpClient client;
    // Decoding ends the URL at "%00", but the URL as passed becomes the Referer.
    EXPECT_FALSE(client.SetTarget(u"http://h/a%00\r\nX-Injected: 1/b"));
    // The encoded CR LF pair is refused as well.
    EXPECT_FALSE(client.SetTarget(u"http://h/a%0D%0AX-Injected: 1"));
    // Line breaks around the URL are white space and go.
    ASSERT_TRUE(client.SetTarget(u"\r\nhttp://h/a/b\r\n"));
    // CurrentUrl keeps the trimmed text, and the base URL is that text without its last segment.
    EXPECT_EQ(client.CurrentUrl(), u"http://h/a/b");
    EXPECT_EQ(client.GetBaseUrl(), u"http://h/a");
}

// The query is removed first, so slashes inside it are ignored; then everything from the last '/'
// on is cut, and with no '/' left the base is empty. SetTarget's result is not checked here,
// because GetBaseUrl is expected to work on the text given.
TEST(SimpleHttpClientTest, BaseUrlDropsTheQueryAndTheLastSegment) {
    const struct {
        std::u16string url;
        std::u16string base;
    } cases[] = {
        {u"http://h/a/b.php?x=/y/z", u"http://h/a"},
        {u"http://h/a.php", u"http://h"},
        {u"?x/y", u"?x"},  // a '?' in first place is no query
        {u"h", u""},
    };
    for (const auto& c : cases) {
        CSimpleHttpClient client;
        client.SetTarget(c.url);
        EXPECT_EQ(client.GetBaseUrl(), c.base) << Narrow(c.url);
    }
}

// Headers come in a fixed order: the request line with the method upper-cased, then Accept, then
// Referer as the base URL in its original case, then User-Agent. Host follows, lower-cased and
// with the port because it is not 80. Content-Type and Content-Length appear for POST only, then
// Connection: Close and the blank line. Content-Length counts UTF-8 bytes: the body has 9
// characters, but the accented e takes 2 bytes, giving 10.
TEST(SimpleHttpClientTest, RequestTexts) {
    CSimpleHttpClient client;
    ASSERT_TRUE(client.SetTarget(u"http://Stats.Example:8080/a/b/c.php?q=1"));
    EXPECT_EQ(Narrow(client.BuildRequest(u"post", u"application/json", u"{\"k\":\"\u00e9\"}")),
              "POST /a/b/c.php?q=1 HTTP/1.1\r\n"
              "Accept: */*\r\n"
              "Referer: http://Stats.Example:8080/a/b\r\n" +
                  kUserAgent +
                  "Host: stats.example:8080\r\n"
                  "Content-Type: application/json\r\n"
                  "Content-Length: 10\r\n"
                  "Connection: Close\r\n"
                  "\r\n"
                  "{\"k\":\"\xC3\xA9\"}");

    // With port 80, Host carries no port. A GET drops both the body and the content type, while a
    // POST with a null body still sends its type and Content-Length 0.
    CSimpleHttpClient plain;
    ASSERT_TRUE(plain.SetTarget(u"http://h/x"));
    EXPECT_EQ(Narrow(plain.BuildRequest(u"get", u"text/plain", u"ignored")),
              "GET /x HTTP/1.1\r\nAccept: */*\r\nReferer: http://h\r\n" + kUserAgent +
                  "Host: h\r\nConnection: Close\r\n\r\n");
    EXPECT_EQ(Narrow(plain.BuildRequest(u"post", u"text/plain", nullptr)),
              "POST /x HTTP/1.1\r\nAccept: */*\r\nReferer: http://h\r\n" + kUserAgent +
                  "Host: h\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nConnection: Close\r\n\r\n");
}

// redirect starts as the opposite of the expected value, so each case proves HandleResponse writes
// the flag. 2xx answers succeed. Relative locations resolve against the directory of the current
// path, with its query removed: from /a/b/e.php, "../c/d.php" goes up to /a and then to
// /a/c/d.php, and climbing above the root stays at /. Absolute paths are taken as written and
// absolute URLs are decoded and parsed. A non-http scheme, a missing Location or a bare LF fails
// while still reporting a redirect.
TEST(SimpleHttpClientTest, HandleResponse) {
    const struct {
        const char* name;
        std::u16string url;
        std::u16string response;
        bool ok;
        bool redirect;
        std::u16string host;
        std::u16string path;
        std::uint16_t port;
    } cases[] = {
        {"ok", u"http://h/a/b/e.php", u"HTTP/1.1 200 OK\r\n\r\n", true, false, u"h", u"/a/b/e.php", 80},
        {"no content", u"http://h/a/b/e.php", u"HTTP/1.1 204 No Content\r\n\r\n", true, false, u"h",
         u"/a/b/e.php", 80},
        {"not found", u"http://h/a/b/e.php", u"HTTP/1.1 404 Not Found\r\n\r\n", false, false, u"h",
         u"/a/b/e.php", 80},
        {"no status", u"http://h/a/b/e.php", u"hello", false, false, u"h", u"/a/b/e.php", 80},
        {"parent", u"http://h/a/b/e.php", u"HTTP/1.1 302 Found\r\nLocation: ../c/d.php\r\n\r\n", true, true,
         u"h", u"/a/c/d.php", 80},
        {"sibling", u"http://h:81/a/b.php?q=1/2", u"HTTP/1.1 302 Found\r\nLocation: ./d.php\r\n\r\n", true,
         true, u"h", u"/a/d.php", 81},
        {"above the root", u"http://h/a/b.php", u"HTTP/1.1 302 Found\r\nLocation: ../../../../x\r\n\r\n",
         true, true, u"h", u"/x", 80},
        {"path", u"http://h:81/a/b.php", u"HTTP/1.1 302\r\nLocation: /x/y z.php?q\r\n\r\n", true, true, u"h",
         u"/x/y z.php?q", 81},
        {"absolute", u"http://h/a", u"HTTP/1.1 301 Moved\r\nlocation: http%3A%2F%2FOther:8080%2FNew\r\n\r\n",
         true, true, u"other", u"/New", 8080},
        {"https", u"http://h/a", u"HTTP/1.1 302 Found\r\nLocation: https://h/a\r\n\r\n", false, true, u"h",
         u"/a", 80},
        {"no location", u"http://h/a", u"HTTP/1.1 302 Found\r\n\r\n", false, true, u"h", u"/a", 80},
        {"bare line feed", u"http://h/a", u"HTTP/1.1 302 Found\r\nLocation: /x\nX-Injected: 1\r\n\r\n", false,
         true, u"h", u"/a", 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSimpleHttpClient client;
        ASSERT_TRUE(client.SetTarget(c.url));
        bool redirect = !c.redirect;
        EXPECT_EQ(client.HandleResponse(c.response, redirect), c.ok);
        EXPECT_EQ(redirect, c.redirect);
        if (c.ok) {
            EXPECT_EQ(client.Host(), c.host);
            EXPECT_EQ(client.Path(), c.path);
            EXPECT_EQ(client.Port(), c.port);
        }
    }
}

// After an absolute redirect, the new URL's host, port and path are the base for the next relative
// one. Referer is each time the base URL of the target being left: first/a, then second:81/c, and
// after the absolute path /f/g.php, second:81/f.
TEST(SimpleHttpClientTest, ARelativeRedirectAfterAnAbsoluteOneResolvesAgainstTheNewTarget) {
    CSimpleHttpClient client;
    ASSERT_TRUE(client.SetTarget(u"http://first/a/b.php"));
    bool redirect = false;
    ASSERT_TRUE(
        client.HandleResponse(u"HTTP/1.1 302 Found\r\nLocation: http://second:81/c/d.php\r\n\r\n", redirect));
    EXPECT_EQ(client.Referer(), u"http://first/a");
    ASSERT_TRUE(client.HandleResponse(u"HTTP/1.1 302 Found\r\nLocation: e.php\r\n\r\n", redirect));
    EXPECT_EQ(client.Host(), u"second");
    EXPECT_EQ(client.Port(), 81);
    EXPECT_EQ(client.Path(), u"/c/e.php");
    EXPECT_EQ(client.Referer(), u"http://second:81/c");
    ASSERT_TRUE(client.HandleResponse(u"HTTP/1.1 302 Found\r\nLocation: /f/g.php\r\n\r\n", redirect));
    ASSERT_TRUE(client.HandleResponse(u"HTTP/1.1 302 Found\r\nLocation: h.php\r\n\r\n", redirect));
    EXPECT_EQ(client.Path(), u"/f/h.php");
    EXPECT_EQ(client.Referer(), u"http://second:81/f");
}

// PostRequest returns 0 for a 200 answer. WaitForRequests gives the bytes the server received,
// which are compared whole against the request text, body included.
TEST(SimpleHttpClientTest, PostsTheExactRequestBytes) {
    LoopbackServer server(AnswerWith(kOk));
    CSimpleHttpClient client;
    EXPECT_EQ(client.PostRequest(server.WideUrl("/report/stat.php?id=7"), u"application/json", u"{\"a\":1}"),
              0);
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(
        server.WaitForRequests(1),
        std::vector<std::string>{"POST /report/stat.php?id=7 HTTP/1.1\r\nAccept: */*\r\nReferer: http://" +
                                 host + "/report\r\n" + kUserAgent + "Host: " + host +
                                 "\r\nContent-Type: application/json\r\nContent-Length: 7\r\n"
                                 "Connection: Close\r\n\r\n{\"a\":1}"});
}

// The first request gets a redirect and every later one the success answer. The client sends a
// second request to the resolved path with the same method and body, and with the Referer taken
// from the first target.
TEST(SimpleHttpClientTest, FollowsARedirectWithTheSameBody) {
    std::atomic<int> served{0};
    LoopbackServer server([&served](ServerConnection& connection) {
        connection.ReadRequest();
        connection.Send(served++ == 0 ? "HTTP/1.1 302 Found\r\nLocation: ../c/d.php\r\n\r\n" : kOk);
    });
    CSimpleHttpClient client;
    EXPECT_EQ(client.PostRequest(server.WideUrl("/a/b/e.php"), u"text/plain", u"body"), 0);
    const auto requests = server.WaitForRequests(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].starts_with("POST /a/c/d.php HTTP/1.1\r\n")) << requests[1];
    EXPECT_NE(requests[1].find("\r\nReferer: http://127.0.0.1:" + std::to_string(server.port()) + "/a/b\r\n"),
              std::string::npos);
    EXPECT_TRUE(requests[1].ends_with("\r\n\r\nbody"));
}

// Answers that servers get wrong or that attackers send: none may crash, hang or overflow.
TEST(SimpleHttpClientTest, OutcomeOfRawAnswers) {
    // 300000 body bytes after a valid header block.
    const std::string oversized = "HTTP/1.1 200 OK\r\n\r\n" + std::string(300'000, 'x');
    // -1 is expected for answers without a readable 2xx status, for a redirect to https, and for a
    // server that never answers. 0 is expected for any 2xx status line, even without headers, with
    // an overflowing or negative length, with a zero byte, with 300000 body bytes, or with data
    // sent without end, which the client must stop reading on its own.
    const struct {
        const char* name;
        LoopbackServer::Handler handler;
        int result;
    } cases[] = {
        {"truncated status line", AnswerWith("HTTP/1.1 2"), -1},
        {"no status line", AnswerWith("hello world\r\n\r\n"), -1},
        {"nothing at all", AnswerWith(""), -1},
        {"not found", AnswerWith("HTTP/1.1 404 Not Found\r\n\r\n"), -1},
        {"no content", AnswerWith("HTTP/1.1 204 No Content\r\n\r\n"), 0},
        {"status line only", AnswerWith("HTTP/1.1 200 OK\r\n"), 0},
        {"absurd length", AnswerWith("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nabc"),
         0},
        {"negative length", AnswerWith("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nabc"), 0},
        {"zero bytes", AnswerWith(std::string("HTTP/1.1 200 OK\r\n\0\r\n", 21)), 0},
        {"larger than the buffer", AnswerWith(oversized), 0},
        {"endless",
         [](ServerConnection& connection) {
             connection.ReadRequest();
             const std::string block = "HTTP/1.1 200 OK\r\n\r\n" + std::string(65'536, 'y');
             // Sends 65536-byte blocks until the server is stopping or a send fails, so only the
             // client can end the exchange.
             while (!connection.Stopping() && connection.Send(block)) {
             }
         },
         0},
        {"redirect to https", AnswerWith("HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1/x\r\n\r\n"), -1},
        {"silent", [](ServerConnection& connection) { connection.WaitForPeerCloseOrStop(); }, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.handler);
        CSimpleHttpClient client(kShortWaits);
        EXPECT_EQ(client.PostRequest(server.WideUrl("/r"), u"text/plain", u"x"), c.result);
    }
}

// The first 32 bytes hold the head, "BODYDATA", a zero byte and "rest". kReceiveBufferSize more
// bytes follow, so the answer is larger than the receive buffer. The response text stops at the
// zero byte. bodySize goes in as the room in body, 6, and comes out as the count copied, so only
// "BODYDA" of the body arrives.
TEST(SimpleHttpClientTest, ReadsTheAnswerUpToItsBufferAndItsBody) {
    LoopbackServer server(AnswerWith(std::string("HTTP/1.1 200 OK\r\n\r\nBODYDATA\0rest", 32) +
                                     std::string(CSimpleHttpClient::kReceiveBufferSize, 'z')));
    CSimpleHttpClient client(kShortWaits);
    ASSERT_TRUE(client.SetTarget(server.WideUrl("/r")));
    std::u16string response;
    char body[6];
    int bodySize = sizeof(body);
    ASSERT_TRUE(client.Exchange(client.BuildRequest(u"get", u"", nullptr), response, body, bodySize));
    EXPECT_EQ(response, u"HTTP/1.1 200 OK\r\n\r\nBODYDATA");
    EXPECT_EQ(bodySize, 6);
    EXPECT_EQ(std::string(body, 6), "BODYDA");
}

// The server answers every request with the same redirect, so the connections are the first
// request plus kMaxRedirects followed ones. The error line naming the bound is then written and -1
// returned.
TEST(SimpleHttpClientTest, EndlessRedirectsStopAtTheBound) {
    TestLog log;
    LoopbackServer server(AnswerWith("HTTP/1.1 302 Found\r\nLocation: /loop\r\n\r\n"));
    CSimpleHttpClient client(kShortWaits);
    EXPECT_EQ(client.PostRequest(server.WideUrl("/start"), u"text/plain", nullptr), -1);
    EXPECT_EQ(server.Connections(), kMaxRedirects + 1);
    EXPECT_NE(log.Text().find(
                  TestLog::Line("[ERROR] %d - http request, too many redirects, max=[%d].", kMaxRedirects)),
              std::string::npos);
}

// A server that never answers yields the receive failure at INFO. A port with nothing listening
// yields exactly one line, the socket error with ECONNREFUSED, and nothing else.
TEST(SimpleHttpClientTest, FailedExchangesLogTheirReason) {
    const std::uint16_t closedPort = ClosedPort();
    {
        TestLog log;
        LoopbackServer server([](ServerConnection& connection) { connection.WaitForPeerCloseOrStop(); });
        CSimpleHttpClient client(kShortWaits);
        EXPECT_EQ(client.PostRequest(server.WideUrl("/r"), u"text/plain", u"x"), -1);
        EXPECT_NE(log.Text().find(TestLog::Line("[INFO] %d - http request receive failed!")),
                  std::string::npos);
    }
    {
        TestLog log;
        CSimpleHttpClient client(kShortWaits);
        const std::u16string url = u"http://127.0.0.1:" + Utf8ToWide(std::to_string(closedPort)) + u"/r";
        EXPECT_EQ(client.PostRequest(url, u"text/plain", u"x"), -1);
        EXPECT_EQ(log.Text(), TestLog::Line("[ERROR] %d - socket, ip=[%s], fd count 0, err=[%d]", "127.0.0.1",
                                            ECONNREFUSED));
    }
}

// fits is exactly kMaxDecodedUrlLength units long, the server's prefix included, so it is posted.
// One unit more fails before any connection, which is why the server counts only one.
TEST(SimpleHttpClientTest, UrlsBeyondTheLengthLimitAreNotRequested) {
    LoopbackServer server(AnswerWith(kOk));
    const std::u16string prefix = server.WideUrl("/");
    const std::u16string fits = prefix + std::u16string(kMaxDecodedUrlLength - prefix.size(), u'a');
    CSimpleHttpClient accepted(kShortWaits);
    EXPECT_EQ(accepted.PostRequest(fits, u"text/plain", nullptr), 0);
    CSimpleHttpClient refused(kShortWaits);
    EXPECT_EQ(refused.PostRequest(fits + u"a", u"text/plain", nullptr), -1);
    EXPECT_EQ(server.Connections(), 1);
}

}  // namespace
