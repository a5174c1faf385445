// Whole downloads through a real tinyproxy on loopback in front of the emulator's CDN: plain http in
// absolute form, https through CONNECT with the test CA, no_proxy, refused credentials and a proxy
// that is down; and through real SOCKS servers (microsocks, an ssh -D tunnel).
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <set>
#include <thread>

#include "download/download_http.h"
#include "download/downloader_manager.h"
#include "download/tests/engine_test_support.h"
#include "download/tests/recording_callback.h"
#include "foundation/md5.h"
#include "foundation/text_convert.h"
#include "testing/loopback_server.h"
#include "testing/proxy_scope.h"
#include "testing/socks_proxy.h"
#include "testing/tiny_proxy.h"

namespace {

constexpr int kTaskId = 2001;
constexpr std::size_t kPackageSize = 6u << 20;

class ProxyDownloadTest : public EngineEmulatorTest {
  protected:
    void SetUp() override {
        EngineEmulatorTest::SetUp();
        bytes_ = PackageBytes(kPackageSize, 9);
        packages_.Add("pkg/setup.bin", bytes_);
        MD5 md5;
        md5.Update(bytes_);
        md5_ = Md5Hex(md5.Final());
        // The CDN on the address that "localhost" names: the proxy finds it by that name.
        emulator_ =
            Start(R"([{"address":"127.0.0.1"}])", "", R"({"root":"@ROOT@","addresses":["127.0.0.1"]})");
        ASSERT_TRUE(emulator_);
    }

    std::unique_ptr<TinyProxy> StartProxy(const TinyProxy::Options& options = {}) {
        std::string error;
        auto proxy = TinyProxy::Start(options, &error);
        EXPECT_TRUE(proxy) << error;
        return proxy;
    }

    // Runs one task for the package at scheme://localhost:<port>/pkg/setup.bin to its end; the last
    // line of the callback for the task (its success or failure).
    std::string Download(const std::string& scheme) {
        HostResolver resolver(EmulatorResolverConfig(*emulator_, {{"localhost", {"127.0.0.1"}}}));
        ns_TOV::DownloaderManagerOptions options;
        options.tasks.resolver = &resolver;
        RecordingCallback callback;
        {
            ns_TOV::DownloaderManager engine(std::move(options));
            engine.SetCallback(&callback);
            EXPECT_EQ(engine.CreateTask(PackageUrl(*emulator_, "localhost", scheme), Utf8ToWide(out_.path()),
                                        u"", kTaskId, u"", Utf8ToWide(md5_), 0),
                      kTaskId);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (callback.Count("OnDownloadSucceeded(2001)") + callback.Count("OnDownloadFailed(2001") ==
                   0) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    ADD_FAILURE() << "the task did not end";
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        const auto milestones = callback.Milestones(kTaskId);
        return milestones.empty() ? std::string() : milestones.back();
    }

    std::string Target() const { return out_ / "setup.bin"; }

    std::unique_ptr<SocksProxy> StartSocks(const SocksProxy::Options& options) {
        std::string error;
        auto proxy = SocksProxy::Start(options, &error);
        EXPECT_TRUE(proxy) << error;
        return proxy;
    }

    std::string bytes_;
    std::string md5_;
    TempDir out_;
    std::unique_ptr<ServicesEmulator> emulator_;
};

TEST_F(ProxyDownloadTest, PlainHttpGoesThroughTheProxyOverSixConnectionsByName) {
    const auto proxy = StartProxy({"kiv", "s3cret"});
    ASSERT_TRUE(proxy);
    const ScopedProcessProxy route({{"http_proxy", proxy->Url("kiv:s3cret")}});
    EXPECT_EQ(Download("http"), "OnDownloadSucceeded(2001)");
    EXPECT_EQ(ReadFileBytes(Target()), bytes_);

    const std::string origin = "http://localhost:" + std::to_string(emulator_->CdnPort());
    const std::vector<std::string> lines = proxy->RequestLines();
    ASSERT_GE(lines.size(), 7u) << "the site check and six connections";
    for (const std::string& line : lines) {
        EXPECT_EQ(line, "GET " + origin + "/pkg/setup.bin HTTP/1.1");
    }
    // What reaches the origin is what a direct request carries: the path, the Host header, the range,
    // and nothing of the proxy's.
    std::set<std::string> ranges;
    for (const EmulatorRequest& request : emulator_->Requests("cdn")) {
        EXPECT_EQ(request.target, "/pkg/setup.bin");
        EXPECT_EQ(request.Header("Host"), "localhost:" + std::to_string(emulator_->CdnPort()));
        EXPECT_EQ(request.Header("Proxy-Authorization"), "");
        ranges.insert(request.range);
    }
    EXPECT_GE(ranges.size(), 7u);
    EXPECT_TRUE(
        log_.Contains("get remote site info, through proxy " + proxy->Url() +
                      " (from http_proxy): host=[localhost] by name, no addresses resolved or probed."))
        << log_.Text();
}

TEST_F(ProxyDownloadTest, HttpsGoesThroughConnectTunnelsWithTheOriginsCertificateChecked) {
    const auto proxy = StartProxy();
    ASSERT_TRUE(proxy);
    const ScopedProcessProxy route({{"HTTPS_PROXY", proxy->Url()}, {"http_proxy", "http://127.0.0.1:1"}});
    emulator_ = Start(R"([{"address":"127.0.0.1"}])", "",
                      R"({"root":"@ROOT@","addresses":["127.0.0.1"],"tls":true})");
    ASSERT_TRUE(emulator_);
    EXPECT_EQ(Download("https"), "OnDownloadSucceeded(2001)");
    EXPECT_EQ(ReadFileBytes(Target()), bytes_);
    const std::vector<std::string> lines = proxy->RequestLines();
    ASSERT_GE(lines.size(), 7u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line, "CONNECT localhost:" + std::to_string(emulator_->CdnPort()) + " HTTP/1.1");
    }
    EXPECT_GE(emulator_->Requests("cdn").size(), 7u);
}

TEST_F(ProxyDownloadTest, TheSizeCheckAsksTheHostByNameThroughTheProxy) {
    const auto proxy = StartProxy();
    ASSERT_TRUE(proxy);
    const ScopedProcessProxy route({{"http_proxy", proxy->Url()}});
    // The system resolver would name an address that only the proxy can reach.
    HostResolver resolver(EmulatorResolverConfig(*emulator_, {{"localhost", {"127.0.0.9"}}}));
    const std::u16string url = PackageUrl(*emulator_, "localhost");
    EXPECT_TRUE(resolver.CheckCdnFileSize(url, static_cast<std::int64_t>(kPackageSize)));
    EXPECT_EQ(proxy->RequestLines(), (std::vector<std::string>{"HEAD " + WideToUtf8(url) + " HTTP/1.1"}));
}

TEST_F(ProxyDownloadTest, AHostThatNoProxyNamesIsFetchedDirectly) {
    const auto proxy = StartProxy();
    ASSERT_TRUE(proxy);
    const ScopedProcessProxy route({{"all_proxy", proxy->Url()}, {"no_proxy", ".example,localhost"}});
    EXPECT_EQ(Download("http"), "OnDownloadSucceeded(2001)");
    EXPECT_EQ(ReadFileBytes(Target()), bytes_);
    EXPECT_TRUE(proxy->RequestLines().empty());
}

TEST_F(ProxyDownloadTest, RefusedCredentialsEndTheTaskWithoutARetryStorm) {
    const auto proxy = StartProxy({"kiv", "s3cret"});
    ASSERT_TRUE(proxy);
    struct Case {
        const char* scheme;
        std::string proxyUrl;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"http", proxy->Url(),
         "http download, proxy " + proxy->Url() + " (from all_proxy) refused the credentials (407)."},
        // tinyproxy answers wrong credentials of a plain request with 401 and a page of its own.
        {"http", proxy->Url("kiv:wrong"),
         "http download, proxy " + proxy->Url() + " (from all_proxy) refused the credentials (401)."},
        {"https", proxy->Url("kiv:wrong"),
         "download, proxy " + proxy->Url() + " (from all_proxy) refused the credentials (401)."},
    };
    for (const Case& test : cases) {
        const ScopedProcessProxy route({{"all_proxy", test.proxyUrl}});
        const std::size_t before = proxy->RequestLines().size();
        EXPECT_TRUE(Download(test.scheme).starts_with("OnDownloadFailed(2001,")) << test.scheme;
        EXPECT_TRUE(log_.Contains(test.line)) << log_.Text();
        // One request: neither the site check nor the task asks again.
        EXPECT_EQ(proxy->RequestLines().size() - before, 1u) << test.scheme;
    }
    EXPECT_TRUE(emulator_->Requests("cdn").empty());
}

TEST_F(ProxyDownloadTest, AProxyThatIsDownFailsTheTaskNamingIt) {
    const std::string down = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort());
    const ScopedProcessProxy route({{"http_proxy", down}});
    EXPECT_TRUE(Download("http").starts_with("OnDownloadFailed(2001,"));
    EXPECT_TRUE(log_.Contains("download, proxy " + down + " (from http_proxy) cannot be reached."))
        << log_.Text();
    EXPECT_TRUE(emulator_->Requests("cdn").empty());
}

// Proxies that answer CONNECT with something else than a tunnel: the connection fails with a line that
// says why, and never speaks TLS into it.
TEST_F(ProxyDownloadTest, AnAnswerToConnectThatIsNoTunnelFailsTheConnection) {
    struct Case {
        const char* name;
        std::string answer;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"refused", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
         "refused the tunnel to localhost:443, code=[403]."},
        {"bytes after the answer", "HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
         "sent bytes after its answer to CONNECT."},
        {"no head", "HTTP/1.1 200 Connection established\r\n", "proxy connect, receive failed! size=[0]"},
    };
    for (const Case& test : cases) {
        LoopbackServer fake(AnswerWith(test.answer));
        const std::string address = "http://127.0.0.1:" + std::to_string(fake.port());
        const ScopedProcessProxy route({{"https_proxy", address}});
        HostResolver resolver(EmulatorResolverConfig(*emulator_));
        CDownloadHttp site;
        site.SetHostResolver(resolver);
        ASSERT_TRUE(site.SetUrl(u"https://localhost/pkg/setup.bin"));
        EXPECT_FALSE(site.FetchSiteInfo()) << test.name;
        EXPECT_TRUE(log_.Contains("download, proxy " + address + " (from https_proxy) " + test.line) ||
                    log_.Contains(test.line))
            << test.name << "\n"
            << log_.Text();
        ASSERT_FALSE(fake.Requests().empty()) << test.name;
        EXPECT_TRUE(
            fake.Requests()[0].starts_with("CONNECT localhost:443 HTTP/1.1\r\nHost: localhost:443\r\n"))
            << fake.Requests()[0];
    }
}

// The engine's own connections open their tunnels through real SOCKS servers: by name to socks5h and
// socks4a (the proxy resolves it), by the address looked up here to socks5, with the user name and
// password where the proxy asks for them; https with TLS to the origin inside the tunnel.
TEST_F(ProxyDownloadTest, EveryConnectionGoesThroughASocksTunnel) {
    using Kind = SocksProxy::Kind;
    const auto tunnel = StartSocks({Kind::kSshTunnel, "", ""});
    const auto guarded = StartSocks({Kind::kMicrosocks, "kiv", "s3cret"});
    ASSERT_TRUE(tunnel && guarded);
    struct Case {
        const char* name;
        const SocksProxy* proxy;
        std::string url;
        const char* scheme;
        const char* host;  // as the proxy is asked for the origin
    };
    const std::vector<Case> cases = {
        {"ssh -D, socks5h", tunnel.get(), tunnel->Url("socks5h"), "http", "localhost"},
        {"ssh -D, socks4a", tunnel.get(), tunnel->Url("socks4a"), "http", "localhost"},
        {"ssh -D, socks5 by address", tunnel.get(), tunnel->Url("socks5"), "http", "127.0.0.1"},
        {"microsocks, socks5h with a password", guarded.get(), guarded->Url("socks5h", "kiv:s3cret"), "http",
         "localhost"},
        {"microsocks, socks5 with a password", guarded.get(), guarded->Url("socks5", "kiv:s3cret"), "http",
         "127.0.0.1"},
        {"ssh -D, socks5h, https", tunnel.get(), tunnel->Url("socks5h"), "https", "localhost"},
        {"microsocks, socks5h, https", guarded.get(), guarded->Url("socks5h", "kiv:s3cret"), "https",
         "localhost"},
    };
    bool tls = false;
    for (const Case& test : cases) {
        if (std::string(test.scheme) == "https" && !tls) {
            tls = true;
            emulator_ = Start(R"([{"address":"127.0.0.1"}])", "",
                              R"({"root":"@ROOT@","addresses":["127.0.0.1"],"tls":true})");
            ASSERT_TRUE(emulator_);
        }
        const std::size_t before = test.proxy->Targets().size();
        const std::size_t requestsBefore = emulator_->Requests("cdn").size();
        {
            const ScopedProcessProxy route({{"ALL_PROXY", test.url}});
            EXPECT_EQ(Download(test.scheme), "OnDownloadSucceeded(2001)") << test.name << "\n" << log_.Text();
        }
        EXPECT_EQ(ReadFileBytes(Target()), bytes_) << test.name;
        ::unlink(Target().c_str());
        // The site check and six connections, each through the proxy, to the origin as named above.
        const std::string expected = std::string(test.host) + ":" + std::to_string(emulator_->CdnPort());
        const std::vector<std::string> targets = test.proxy->Targets();
        ASSERT_GE(targets.size() - before, 7u) << test.name;
        for (std::size_t at = before; at < targets.size(); ++at) {
            EXPECT_EQ(targets[at], expected) << test.name;
        }
        // Behind a SOCKS tunnel the origin gets the request a direct connection sends.
        const std::vector<EmulatorRequest> requests = emulator_->Requests("cdn");
        ASSERT_GE(requests.size() - requestsBefore, 7u) << test.name;
        for (std::size_t at = requestsBefore; at < requests.size(); ++at) {
            EXPECT_EQ(requests[at].target, "/pkg/setup.bin") << test.name;
        }
    }
}

// A SOCKS proxy's refusals end with one line each: refused credentials end the task at once, a refused
// tunnel fails the connection, and a proxy of a scheme that is not known is never passed by.
TEST_F(ProxyDownloadTest, ASocksProxysRefusalsAreLoggedAndNeverGoDirect) {
    const auto guarded = StartSocks({SocksProxy::Kind::kMicrosocks, "kiv", "s3cret"});
    const auto open = StartSocks({SocksProxy::Kind::kMicrosocks, "", ""});
    ASSERT_TRUE(guarded && open);
    const std::string closedPort = std::to_string(UnusedLoopbackPort());
    struct Case {
        const char* name;
        std::string proxyUrl;
        std::string url;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"a wrong password", guarded->Url("socks5h", "kiv:wrong"), "",
         "download, proxy " + guarded->Url("socks5h") +
             " (from all_proxy) refused the credentials (socks5 status "},
        {"no credentials", guarded->Url("socks5"), "",
         "download, proxy " + guarded->Url("socks5") +
             " (from all_proxy) refused the credentials (it accepts no client without authentication)."},
        {"a tunnel to a closed port", open->Url("socks5h"),
         "http://localhost:" + closedPort + "/pkg/setup.bin",
         "download, proxy " + open->Url("socks5h") +
             " (from all_proxy), no tunnel to localhost:" + closedPort + ": connection refused (5)."},
        {"an unknown scheme", "socks6://127.0.0.1:" + std::to_string(open->Port()), "",
         "download, proxy from all_proxy cannot be used: proxies of the scheme \"socks6\" are not supported "
         "(http, socks4, socks4a, socks5, socks5h)."},
    };
    for (const Case& test : cases) {
        const ScopedProcessProxy route({{"all_proxy", test.proxyUrl}});
        HostResolver resolver(EmulatorResolverConfig(*emulator_));
        CDownloadHttp site;
        site.SetHostResolver(resolver);
        ASSERT_TRUE(
            site.SetUrl(test.url.empty() ? PackageUrl(*emulator_, "localhost") : Utf8ToWide(test.url)));
        EXPECT_FALSE(site.FetchSiteInfo()) << test.name;
        EXPECT_TRUE(log_.Contains(test.line)) << test.name << "\n" << log_.Text();
    }
    // Refused credentials end the task at once: neither the site check nor the task asks again.
    {
        const ScopedProcessProxy route({{"all_proxy", guarded->Url("socks5h", "kiv:wrong")}});
        const auto refusals = [this] {
            const std::string text = log_.Text();
            std::size_t count = 0;
            for (std::size_t at = text.find("refused the credentials"); at != std::string::npos;
                 at = text.find("refused the credentials", at + 1)) {
                ++count;
            }
            return count;
        };
        const std::size_t before = refusals();
        EXPECT_TRUE(Download("http").starts_with("OnDownloadFailed(2001,"));
        EXPECT_EQ(refusals() - before, 1u) << log_.Text();
    }
    EXPECT_TRUE(guarded->Targets().empty());
    EXPECT_TRUE(emulator_->Requests("cdn").empty());
}

// Peers that do not speak SOCKS as they should: the connection fails with a line that says why, within
// the bound of an answer's head even when the reply comes a byte at a time.
TEST_F(ProxyDownloadTest, ASocksProxyThatDoesNotAnswerAsOneFailsTheConnectionInTime) {
    const auto receiveSome = [](ServerConnection& connection) {
        char buffer[512];
        return ::recv(connection.fd(), buffer, sizeof buffer, 0) > 0;
    };
    struct Case {
        const char* name;
        LoopbackServer::Handler handler;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"an HTTP proxy",
         [receiveSome](ServerConnection& connection) {
             if (receiveSome(connection)) {
                 connection.Send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
             }
         },
         ", no tunnel to localhost:@PORT@: it does not answer as a SOCKS5 proxy."},
        {"a reply a byte at a time",
         [receiveSome](ServerConnection& connection) {
             if (!receiveSome(connection) || !connection.Send(std::string{5, 0}) ||
                 !receiveSome(connection)) {
                 return;
             }
             for (const char byte : std::string{5, 0, 0, 1, 127, 0, 0, 1, 0, 80}) {
                 if (connection.Stopping() || !connection.Send(std::string(1, byte))) {
                     return;
                 }
                 std::this_thread::sleep_for(std::chrono::milliseconds(200));
             }
         },
         " did not answer in time."},
    };
    ConnectionTimings timings;
    timings.socket.transfer = std::chrono::seconds(5);
    timings.headDeadline = std::chrono::milliseconds(500);
    for (const Case& test : cases) {
        LoopbackServer fake(test.handler);
        const std::string address = "socks5h://127.0.0.1:" + std::to_string(fake.port());
        const ScopedProcessProxy route({{"all_proxy", address}});
        HostResolver resolver(EmulatorResolverConfig(*emulator_));
        CDownloadHttp site(timings);
        site.SetHostResolver(resolver);
        ASSERT_TRUE(site.SetUrl(PackageUrl(*emulator_, "localhost")));
        EXPECT_FALSE(site.FetchSiteInfo()) << test.name;
        std::string line = "download, proxy " + address + " (from all_proxy)" + test.line;
        if (const std::size_t at = line.find("@PORT@"); at != std::string::npos) {
            line.replace(at, 6, std::to_string(emulator_->CdnPort()));
        }
        EXPECT_TRUE(log_.Contains(line)) << test.name << "\n" << log_.Text();
    }
    EXPECT_TRUE(emulator_->Requests("cdn").empty());
}

}  // namespace
