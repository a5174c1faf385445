// The libcurl requests and the simple client take the process's proxy decision, through a real tinyproxy
// and real SOCKS servers (microsocks, an ssh -D tunnel) on loopback.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "foundation/text_convert.h"
#include "net/curl_request.h"
#include "net/simple_http_client.h"
#include "testing/loopback_server.h"
#include "testing/proxy_scope.h"
#include "testing/socks_proxy.h"
#include "testing/tiny_proxy.h"

namespace {

const std::vector<std::string> kNoHeaders;
// The answer closes the connection after a 2-byte body, so every client reads it whole.
const std::string kAnswer = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

// EXPECT rather than ASSERT, because the helper returns a value; callers ASSERT on the pointer.
std::unique_ptr<TinyProxy> StartProxy(const TinyProxy::Options& options = {}) {
    std::string error;
    auto proxy = TinyProxy::Start(options, &error);
    EXPECT_TRUE(proxy) << error;
    return proxy;
}

std::unique_ptr<SocksProxy> StartSocks(const SocksProxy::Options& options) {
    std::string error;
    auto proxy = SocksProxy::Start(options, &error);
    EXPECT_TRUE(proxy) << error;
    return proxy;
}

// Returns the curl code; the answer goes into body.
int Get(const std::u16string& url, std::string& body) {
    int code = -1;
    body = CurlRequest(kCurlGet, url, kNoHeaders, true, false, "", code);
    return code;
}

TEST(CurlProxyTest, PlainHttpGoesToTheProxyInAbsoluteFormWithItsCredentials) {
    TestLog log;
    LoopbackServer origin(AnswerWith(kAnswer));
    const auto proxy = StartProxy({"kiv", "s3cret"});
    ASSERT_TRUE(proxy);
    // The credentials go in the proxy URL.
    const ScopedProcessProxy route({{"http_proxy", proxy->Url("kiv:s3cret")}});
    std::string body;
    EXPECT_EQ(Get(origin.WideUrl("/cfg?a=1"), body), 0);
    EXPECT_EQ(body, "ok");
    ASSERT_EQ(proxy->RequestLines().size(), 1u);
    // The proxy sees the absolute URL, and curl sends HTTP/1.0.
    EXPECT_EQ(proxy->RequestLines()[0], "GET " + origin.Url("/cfg?a=1") + " HTTP/1.0");
    // The credentials are the proxy's: the origin never sees them.
    const std::string request = origin.WaitForRequests(1).at(0);
    EXPECT_TRUE(request.starts_with("GET /cfg?a=1 HTTP/1.0\r\n")) << request;
    // The origin gets the origin-form line and no proxy header.
    EXPECT_EQ(request.find("Proxy-Authorization"), std::string::npos) << request;
}

TEST(CurlProxyTest, HttpsGoesThroughATunnelAndTheOriginsCertificateIsChecked) {
    TestLog log;
    TempDir dir;
    const TlsTestFiles certificates = MakeCertificates(dir, "DNS:kiv.test,IP:127.0.0.1");
    LoopbackServer origin(TlsAnswerWith(certificates, kAnswer));
    const auto proxy = StartProxy();
    ASSERT_TRUE(proxy);
    const ScopedProcessProxy route({{"https_proxy", proxy->Url()}});
    const std::u16string url = Utf8ToWide("https://127.0.0.1:" + std::to_string(origin.port()) + "/api");
    std::string body;
    // Verification fails only because the CA is not trusted yet, which shows the origin's
    // certificate is checked through the tunnel.
    EXPECT_EQ(Get(url, body), CURLE_PEER_FAILED_VERIFICATION) << "the test CA is not trusted yet";
    SetTrustedCaFile(certificates.caFile);
    EXPECT_EQ(Get(url, body), 0);
    // Resets the trusted CA so later tests start without it.
    SetTrustedCaFile("");
    EXPECT_EQ(body, "ok");
    const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(origin.port()) + " HTTP/1.1";
    // Each Get opens its own tunnel, including the one that failed verification.
    EXPECT_EQ(proxy->RequestLines(), (std::vector<std::string>{connect, connect}));
}

TEST(CurlProxyTest, AHostThatNoProxyListsIsAskedDirectly) {
    TestLog log;
    LoopbackServer origin(AnswerWith(kAnswer));
    const auto proxy = StartProxy();
    ASSERT_TRUE(proxy);
    // The loopback range in no_proxy makes curl ask the origin directly, so the proxy sees no
    // line.
    const ScopedProcessProxy route({{"all_proxy", proxy->Url()}, {"no_proxy", "localhost,127.0.0.0/8"}});
    std::string body;
    EXPECT_EQ(Get(origin.WideUrl("/x"), body), 0);
    EXPECT_EQ(body, "ok");
    EXPECT_EQ(origin.WaitForRequests(1).size(), 1u);
    EXPECT_TRUE(proxy->RequestLines().empty());
}

TEST(CurlProxyTest, ProxyFailuresAreLoggedWithTheProxyAndNeverGoDirect) {
    TestLog log;
    LoopbackServer origin(AnswerWith(kAnswer));
    const auto proxy = StartProxy({"kiv", "s3cret"});
    ASSERT_TRUE(proxy);
    std::string body;
    {
        // Without credentials tinyproxy answers 407 ...
        const ScopedProcessProxy route({{"http_proxy", proxy->Url()}});
        // A refusal by the proxy still gives code 0, and only the log line shows it.
        EXPECT_EQ(Get(origin.WideUrl("/x"), body), 0) << "the status itself is not passed on";
        EXPECT_TRUE(log.Contains("curl request, proxy " + proxy->Url() +
                                 " (from http_proxy) refused the credentials (407)."))
            << log.Text();
    }
    {
        // ... a plain request with wrong ones 401, with an HTML page of its own: the refusal too, and the
        // page is no answer to hand on (callers log what they get).
        const ScopedProcessProxy route({{"http_proxy", proxy->Url("kiv:wrong")}});
        EXPECT_EQ(Get(origin.WideUrl("/x"), body), 0);
        EXPECT_TRUE(log.Contains("curl request, proxy " + proxy->Url() +
                                 " (from http_proxy) refused the credentials (401)."))
            << log.Text();
        // The proxy's own page is not handed back as the body.
        EXPECT_EQ(body, "");
    }
    {
        // ... and a tunnel with wrong ones 401: either is the proxy's refusal.
        const ScopedProcessProxy route({{"https_proxy", proxy->Url("kiv:wrong")}});
        const std::u16string url = Utf8ToWide("https://127.0.0.1:" + std::to_string(origin.port()) + "/x");
        // Over a tunnel the refusal does give a nonzero code.
        EXPECT_NE(Get(url, body), 0);
        EXPECT_TRUE(log.Contains("curl request, proxy " + proxy->Url() +
                                 " (from https_proxy) refused the credentials (401)."))
            << log.Text();
    }
    {
        const std::string down = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort());
        // The upper-case name is read as well, and the log names it as it was set.
        const ScopedProcessProxy route({{"HTTP_PROXY", down}});
        // Code 7 is CURLE_COULDNT_CONNECT, as the log line repeats.
        EXPECT_EQ(Get(origin.WideUrl("/x"), body), CURLE_COULDNT_CONNECT);
        EXPECT_TRUE(
            log.Contains("curl request, through proxy " + down + " (from HTTP_PROXY) failed, code=[7]."))
            << log.Text();
    }
    {
        const ScopedProcessProxy route(
            std::map<std::string, std::string>{{"http_proxy", "socks6://127.0.0.1:1"}});
        // An unsupported scheme is reported as a proxy that cannot be resolved.
        EXPECT_EQ(Get(origin.WideUrl("/x"), body), CURLE_COULDNT_RESOLVE_PROXY);
        EXPECT_TRUE(log.Contains("proxy from http_proxy cannot be used")) << log.Text();
    }
    // None of the failures fell back to a direct request.
    EXPECT_EQ(origin.Connections(), 0);
}

TEST(SimpleHttpClientProxyTest, ThePostGoesToTheProxyInAbsoluteFormAndReachesTheOriginUnchanged) {
    TestLog log;
    LoopbackServer origin(AnswerWith("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    const auto proxy = StartProxy({"kiv", "s3cret"});
    ASSERT_TRUE(proxy);
    const std::u16string url = origin.WideUrl("/report/stat?x=1");
    {
        const ScopedProcessProxy route({{"http_proxy", proxy->Url("kiv:s3cret")}});
        // A temporary client for each request.
        EXPECT_EQ(CSimpleHttpClient().PostRequest(url, u"application/json", u"{\"a\":1}"), 0);
    }
    ASSERT_EQ(proxy->RequestLines().size(), 1u);
    // The simple client sends HTTP/1.1, where curl sends 1.0.
    EXPECT_EQ(proxy->RequestLines()[0], "POST " + origin.Url("/report/stat?x=1") + " HTTP/1.1");
    const std::string request = origin.WaitForRequests(1).at(0);
    EXPECT_TRUE(request.starts_with("POST /report/stat?x=1 HTTP/1.1\r\n")) << request;
    // The body follows the blank line unchanged.
    EXPECT_TRUE(request.ends_with("\r\n\r\n{\"a\":1}")) << request;
    EXPECT_EQ(request.find("Proxy-Authorization"), std::string::npos) << request;

    {
        const ScopedProcessProxy route({{"http_proxy", proxy->Url()}});
        // tinyproxy answers 407 and closes at once: the unread request may reset the connection before
        // the answer is read. Either way the line names the proxy.
        EXPECT_EQ(CSimpleHttpClient().PostRequest(url, u"application/json", u"{}"), -1);
        EXPECT_TRUE(
            log.Contains("http request, proxy " + proxy->Url() +
                         " (from http_proxy) refused the credentials (407).") ||
            log.Contains("http request, through proxy " + proxy->Url() + " (from http_proxy) failed."))
            << log.Text();
    }
    {
        // Wrong credentials are answered 401 to a plain request: a refusal as well.
        const ScopedProcessProxy route({{"http_proxy", proxy->Url("kiv:wrong")}});
        EXPECT_EQ(CSimpleHttpClient().PostRequest(url, u"application/json", u"{}"), -1);
        EXPECT_TRUE(
            log.Contains("http request, proxy " + proxy->Url() +
                         " (from http_proxy) refused the credentials (401).") ||
            log.Contains("http request, through proxy " + proxy->Url() + " (from http_proxy) failed."))
            << log.Text();
    }
    {
        const std::string down = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort());
        const ScopedProcessProxy route({{"all_proxy", down}});
        EXPECT_EQ(CSimpleHttpClient().PostRequest(url, u"application/json", u"{}"), -1);
        // An unreachable proxy gets its own line, apart from a refusal.
        EXPECT_TRUE(log.Contains("http request, proxy " + down + " (from all_proxy) cannot be reached."))
            << log.Text();
    }
    // Only the first POST, the one with the right credentials, reached the origin.
    EXPECT_EQ(origin.Connections(), 1);
}

// A SOCKS proxy is a tunnel: libcurl asks it for the origin (by name for socks5h and socks4a) and sends
// the request as it sends it to the origin; the proxy's refusals are logged as the HTTP proxy's are.
TEST(CurlProxyTest, SocksProxiesCarryTheRequests) {
    TestLog log;
    LoopbackServer origin(AnswerWith(kAnswer));
    // The ssh tunnel takes no credentials; microsocks requires them.
    const auto tunnel = StartSocks({SocksProxy::Kind::kSshTunnel, "", ""});
    const auto guarded = StartSocks({SocksProxy::Kind::kMicrosocks, "kiv", "s3cret"});
    ASSERT_TRUE(tunnel && guarded);
    const std::string port = std::to_string(origin.port());
    // A URL with localhost shows whether the proxy was asked for the name or for an address.
    const std::u16string url = Utf8ToWide("http://localhost:" + port + "/cfg?a=1");
    struct Case {
        const char* name;
        const SocksProxy* proxy;
        std::string proxyUrl;
        std::string target;  // as the proxy was asked for the origin
    };
    const std::vector<Case> cases = {
        {"ssh -D, socks5h", tunnel.get(), tunnel->Url("socks5h"), "localhost:" + port},
        {"ssh -D, socks4a", tunnel.get(), tunnel->Url("socks4a"), "localhost:" + port},
        {"ssh -D, socks5", tunnel.get(), tunnel->Url("socks5"), "127.0.0.1:" + port},
        {"microsocks, socks5h with a password", guarded.get(), guarded->Url("socks5h", "kiv:s3cret"),
         "localhost:" + port},
    };
    for (const Case& test : cases) {
        const ScopedProcessProxy route({{"ALL_PROXY", test.proxyUrl}});
        std::string body;
        EXPECT_EQ(Get(url, body), 0) << test.name << "\n" << log.Text();
        EXPECT_EQ(body, "ok") << test.name;
        // An empty list would make back() undefined, so the loop stops here.
        ASSERT_FALSE(test.proxy->Targets().empty()) << test.name;
        EXPECT_EQ(test.proxy->Targets().back(), test.target) << test.name;
    }
    // Through a tunnel the origin gets the same request as when it is asked directly.
    for (const std::string& request : origin.WaitForRequests(cases.size())) {
        EXPECT_TRUE(request.starts_with("GET /cfg?a=1 HTTP/1.0\r\n")) << request;
    }

    struct Refusal {
        std::string proxyUrl;
        std::string line;
    };
    const std::vector<Refusal> refusals = {
        {guarded->Url("socks5h", "kiv:wrong"), "curl request, proxy " + guarded->Url("socks5h") +
                                                   " (from all_proxy) refused the credentials (rejected)."},
        {guarded->Url("socks5h"),
         "curl request, proxy " + guarded->Url("socks5h") +
             " (from all_proxy) refused the credentials (no acceptable authentication)."},
        {"socks6://127.0.0.1:" + std::to_string(guarded->Port()),
         "curl request, proxy from all_proxy cannot be used: proxies of the scheme \"socks6\" are not "
         "supported "
         "(http, socks4, socks4a, socks5, socks5h)."},
    };
    for (const Refusal& test : refusals) {
        const ScopedProcessProxy route({{"all_proxy", test.proxyUrl}});
        std::string body;
        EXPECT_NE(Get(url, body), 0) << test.proxyUrl;
        EXPECT_TRUE(log.Contains(test.line)) << log.Text();
    }
    // Only the successful cases reached the origin.
    EXPECT_EQ(origin.Connections(), static_cast<int>(cases.size()));
}

TEST(CurlProxyTest, HttpsGoesThroughASocksTunnelWithTheOriginsCertificateChecked) {
    TestLog log;
    TempDir dir;
    const TlsTestFiles certificates = MakeCertificates(dir, "DNS:localhost,IP:127.0.0.1");
    LoopbackServer origin(TlsAnswerWith(certificates, kAnswer));
    const auto tunnel = StartSocks({SocksProxy::Kind::kSshTunnel, "", ""});
    ASSERT_TRUE(tunnel);
    const ScopedProcessProxy route({{"https_proxy", tunnel->Url("socks5h")}});
    const std::u16string url = Utf8ToWide("https://localhost:" + std::to_string(origin.port()) + "/api");
    std::string body;
    EXPECT_EQ(Get(url, body), CURLE_PEER_FAILED_VERIFICATION) << "the test CA is not trusted yet";
    SetTrustedCaFile(certificates.caFile);
    EXPECT_EQ(Get(url, body), 0);
    SetTrustedCaFile("");
    EXPECT_EQ(body, "ok");
    // Both tunnels, the one that failed verification and the one that succeeded, asked for the
    // name, as socks5h does.
    EXPECT_EQ(tunnel->Targets(), std::vector<std::string>(2, "localhost:" + std::to_string(origin.port())));
}

TEST(SimpleHttpClientProxyTest, ThePostGoesThroughASocksTunnelAsItGoesToTheOrigin) {
    TestLog log;
    LoopbackServer origin(AnswerWith("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    const auto guarded = StartSocks({SocksProxy::Kind::kMicrosocks, "kiv", "s3cret"});
    const auto tunnel = StartSocks({SocksProxy::Kind::kSshTunnel, "", ""});
    ASSERT_TRUE(guarded && tunnel);
    const std::string port = std::to_string(origin.port());
    const std::u16string url = Utf8ToWide("http://localhost:" + port + "/report/stat?x=1");
    struct Case {
        const SocksProxy* proxy;
        std::string proxyUrl;
        std::string target;
    };
    const std::vector<Case> cases = {
        {guarded.get(), guarded->Url("socks5h", "kiv:s3cret"), "localhost:" + port},
        {guarded.get(), guarded->Url("socks5", "kiv:s3cret"), "127.0.0.1:" + port},
        {tunnel.get(), tunnel->Url("socks4a"), "localhost:" + port},
    };
    for (const Case& test : cases) {
        const ScopedProcessProxy route({{"http_proxy", test.proxyUrl}});
        EXPECT_EQ(CSimpleHttpClient().PostRequest(url, u"application/json", u"{\"a\":1}"), 0)
            << test.proxyUrl << "\n"
            << log.Text();
        ASSERT_FALSE(test.proxy->Targets().empty()) << test.proxyUrl;
        EXPECT_EQ(test.proxy->Targets().back(), test.target) << test.proxyUrl;
    }
    for (const std::string& request : origin.WaitForRequests(cases.size())) {
        EXPECT_TRUE(request.starts_with("POST /report/stat?x=1 HTTP/1.1\r\n")) << request;
        EXPECT_TRUE(request.ends_with("\r\n\r\n{\"a\":1}")) << request;
    }
    {
        const ScopedProcessProxy route({{"http_proxy", guarded->Url("socks5h", "kiv:wrong")}});
        EXPECT_EQ(CSimpleHttpClient().PostRequest(url, u"application/json", u"{}"), -1);
        // The reason carries the SOCKS5 status byte, as ReadSocks5PasswordStatus words it, and the
        // proxy URL is shown without credentials.
        EXPECT_TRUE(log.Contains("http request, proxy " + guarded->Url("socks5h") +
                                 " (from http_proxy) refused the credentials (socks5 status "))
            << log.Text();
    }
    // The POST with wrong credentials never reached the origin.
    EXPECT_EQ(origin.Connections(), static_cast<int>(cases.size()));
}

}  // namespace
