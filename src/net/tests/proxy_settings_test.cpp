/*
 * Checks how proxy variables turn into the route of each request, and how a request is rewritten
 * for an HTTP proxy. ProxySettings::FromVariables reads a name-to-value map once. For or ForUrl
 * then picks, for a scheme, host and port, no proxy (direct), a ProxyServer, or a ProxyServer
 * whose unusable text says why it cannot be used. ProxyRequestForm and ProxyConnectRequest build
 * the bytes sent to an HTTP proxy, using such a server's credentials.
 */
#include "net/proxy_settings.h"

#include "net/proxy_request.h"

#include <gtest/gtest.h>

namespace {

// One request to route, and the expected outcome written in the form Describe produces.
struct Route {
    const char* scheme;
    const char* host;
    std::uint16_t port;
    const char* expected;  // "direct", "unusable" or "host:port user:password variable"
};

// Flattens a routing result to one comparable text. An empty optional means a direct connection,
// and a non-empty unusable reason hides the address. Credentials appear only when HasCredentials
// is true, so "plain:3128 http_proxy" names the host, the port and the variable the proxy came
// from.
std::string Describe(const std::optional<ProxyServer>& proxy) {
    if (!proxy) {
        return "direct";
    }
    if (!proxy->unusable.empty()) {
        return "unusable";
    }
    std::string text = proxy->host + ":" + std::to_string(proxy->port);
    if (proxy->HasCredentials()) {
        text += " " + proxy->user + ":" + proxy->password;
    }
    return text + " " + proxy->variable;
}

// One environment given as a variable map, the routes checked against it, and a name printed when
// a route fails.
struct Case {
    const char* name;
    std::map<std::string, std::string> variables;
    std::vector<Route> routes;
};

// The expected outcomes show the lookup order: the scheme's lower-case variable, then its
// upper-case one, then all_proxy, with blank values counted as unset. A proxy that is set but
// unusable is returned as such instead of falling back to all_proxy, as the http route with port
// 99999 shows. In the credentials case the user ends at the first colon, so the password decodes
// to "p:ss:w", and a proxy without a port gets 1080.
TEST(ProxySettingsTest, ChoosesTheProxyOfEachRequestFromTheVariables) {
    // no_proxy entries are split at commas and spaces. A name covers itself and its subdomains
    // only on a dot boundary, so notexample.org still goes through the proxy; a leading dot or
    // "*." means the same name. Ranges and addresses are compared as addresses, an entry with a
    // port covers only that port, and malformed or empty entries are passed over.
    const std::vector<Case> cases = {
        {"nothing set", {}, {{"http", "a.example", 80, "direct"}, {"https", "a.example", 443, "direct"}}},
        {"each scheme its own variable",
         {{"http_proxy", "http://plain:3128"}, {"https_proxy", "http://secure:3129/"}},
         {{"http", "a.example", 80, "plain:3128 http_proxy"},
          {"https", "a.example", 443, "secure:3129 https_proxy"}}},
        {"lower case before upper case, upper case alone counts",
         {{"https_proxy", "lower:1"}, {"HTTPS_PROXY", "upper:2"}, {"HTTP_PROXY", "upper:3"}},
         {{"https", "a", 443, "lower:1 https_proxy"}, {"http", "a", 80, "upper:3 HTTP_PROXY"}}},
        {"all_proxy for a scheme without its own, empty values count as unset",
         {{"https_proxy", " "}, {"all_proxy", "every:8080"}, {"http_proxy", "only:81"}},
         {{"https", "a", 443, "every:8080 all_proxy"}, {"http", "a", 80, "only:81 http_proxy"}}},
        {"default port, case and credentials decoded",
         {{"https_proxy", "HTTP://Us%40er:p%3Ass:w@Proxy.Example"}},
         {{"https", "a", 443, "proxy.example:1080 Us@er:p:ss:w https_proxy"}}},
        {"proxies it cannot use are not skipped",
         {{"https_proxy", "socks6://s:1080"}, {"http_proxy", "http://p:99999"}, {"all_proxy", "[::1]:8"}},
         {{"https", "a", 443, "unusable"}, {"http", "a", 80, "unusable"}}},
        {"no_proxy: names with their subdomains, addresses, ranges, ports",
         {{"all_proxy", "p:1"},
          {"no_proxy", "example.org, .corp.lan,*.test 10.0.0.0/8,192.168.1.7,cdn.net:8080,bad/99,"}},
         {{"http", "example.org", 80, "direct"},
          {"http", "www.example.org", 80, "direct"},
          {"http", "notexample.org", 80, "p:1 all_proxy"},
          {"https", "CORP.LAN", 443, "direct"},
          {"https", "a.b.corp.lan", 443, "direct"},
          {"https", "x.test", 443, "direct"},
          {"http", "10.200.3.4", 80, "direct"},
          {"http", "11.0.0.1", 80, "p:1 all_proxy"},
          {"http", "192.168.1.7", 80, "direct"},
          {"http", "192.168.1.8", 80, "p:1 all_proxy"},
          {"http", "cdn.net", 8080, "direct"},
          {"http", "cdn.net", 80, "p:1 all_proxy"}}},
        {"an address entry does not cover longer names ending in it",
         {{"all_proxy", "p:1"}, {"NO_PROXY", "1.2.3.4"}},
         {{"http", "1.2.3.4", 80, "direct"}, {"http", "x.1.2.3.4", 80, "p:1 all_proxy"}}},
        {"no_proxy before NO_PROXY, and * for every host",
         {{"all_proxy", "p:1"}, {"no_proxy", "*"}, {"NO_PROXY", "other"}},
         {{"http", "anything", 80, "direct"}, {"https", "10.0.0.1", 443, "direct"}}},
        {"a /0 range covers every address but no name",
         {{"all_proxy", "p:1"}, {"no_proxy", "0.0.0.0/0"}},
         {{"http", "127.0.0.1", 80, "direct"}, {"http", "name", 80, "p:1 all_proxy"}}},
    };
    // Each case builds its own settings, so the variables of one case never apply to another.
    for (const Case& test : cases) {
        const ProxySettings settings = ProxySettings::FromVariables(test.variables);
        for (const Route& route : test.routes) {
            EXPECT_EQ(Describe(settings.For(route.scheme, route.host, route.port)), route.expected)
                << test.name << ": " << route.scheme << "://" << route.host << ":" << route.port;
        }
    }
}

// ForUrl takes the scheme, host and port from the URL, with 443 for https when no port is written.
// So the no_proxy entry with port 8443 matches only the URL that names that port. An http URL
// finds neither http_proxy nor all_proxy here and goes direct. BasicCredentials gives the Basic
// value of the proxy's user u and password p, and Describe() leaves the credentials out.
TEST(ProxySettingsTest, ReadsTheRouteOfAUrl) {
    const ProxySettings settings = ProxySettings::FromVariables(
        {{"https_proxy", "http://u:p@proxy:8080"}, {"no_proxy", "skip.example:8443"}});
    EXPECT_EQ(Describe(settings.ForUrl("https://host.example/a?b")), "proxy:8080 u:p https_proxy");
    EXPECT_EQ(Describe(settings.ForUrl("https://skip.example:8443/a")), "direct");
    EXPECT_EQ(Describe(settings.ForUrl("https://skip.example/a")), "proxy:8080 u:p https_proxy");
    EXPECT_EQ(Describe(settings.ForUrl("http://host.example/")), "direct");
    EXPECT_EQ(settings.ForUrl("https://u:p@proxy:8080")->BasicCredentials(), "Basic dTpw");
    EXPECT_EQ(settings.ForUrl("https://u:p@proxy:8080")->Describe(), "http://proxy:8080 (from https_proxy)");
}

// Each value goes into all_proxy and is routed for https. Scheme names match in any case, a
// trailing slash is dropped, no port gives 1080, and a value without a scheme counts as http.
// ResolvesNames is expected to be false only for socks4 and socks5. For unsupported schemes the
// reason lists the five accepted ones.
TEST(ProxySettingsTest, KnowsTheSocksSchemesAndNamesTheOnesItDoesNot) {
    struct SchemeCase {
        const char* value;
        const char* address;  // Describe(), or the reason it cannot be used
        bool byName;
    };
    const std::string longName(256, 'u');
    const std::vector<SchemeCase> cases = {
        {"socks5h://kiv:pw@127.0.0.1:1080", "socks5h://127.0.0.1:1080 (from all_proxy)", true},
        {"SOCKS5://tunnel", "socks5://tunnel:1080 (from all_proxy)", false},
        {"socks4a://gw:9050/", "socks4a://gw:9050 (from all_proxy)", true},
        {"socks4://gw:1", "socks4://gw:1 (from all_proxy)", false},
        {"gw:3128", "http://gw:3128 (from all_proxy)", true},
        {"socks6://gw:1",
         "proxies of the scheme \"socks6\" are not supported (http, socks4, socks4a, socks5, socks5h)", true},
        {"ftp://gw:21",
         "proxies of the scheme \"ftp\" are not supported (http, socks4, socks4a, socks5, socks5h)", true},
        {"https://gw:443",
         "proxies of the scheme \"https\" are not supported (http, socks4, socks4a, socks5, socks5h)", true},
    };
    for (const SchemeCase& test : cases) {
        const auto proxy = ProxySettings::FromVariables({{"all_proxy", test.value}}).For("https", "a", 443);
        ASSERT_TRUE(proxy) << test.value;
        EXPECT_EQ(proxy->unusable.empty() ? proxy->Describe() : proxy->unusable, test.address) << test.value;
        EXPECT_EQ(proxy->ResolvesNames(), test.byName) << test.value;
    }
    // The SOCKS user and password are read from the value as for HTTP proxies. A user name of 256
    // bytes is one over what fits, so the proxy is marked unusable with this reason.
    const auto socks =
        ProxySettings::FromVariables({{"all_proxy", "socks5h://kiv:pw@gw"}}).For("http", "a", 80);
    EXPECT_TRUE(socks->IsSocks());
    EXPECT_EQ(socks->user + ":" + socks->password, "kiv:pw");
    // SOCKS5 carries each in a byte of length.
    EXPECT_EQ(ProxySettings::FromVariables({{"all_proxy", "socks5://" + longName + ":pw@gw"}})
                  .For("http", "a", 80)
                  ->unusable,
              "a SOCKS5 user name or password is longer than 255 bytes");
}

// A default ProxyServer has no credentials. Only the request line changes: its path target is
// prefixed with the given origin. With credentials, a Proxy-Authorization line goes straight after
// the request line, before the request's own headers. Text without a request line passes through
// unchanged. CONNECT names the host and port both in its line and in Host.
TEST(ProxyRequestTest, OnlyTheRequestLineTargetAndTheProxysCredentialsChange) {
    ProxyServer plain;
    ProxyServer withCredentials;
    withCredentials.user = "u";
    withCredentials.password = "p";
    const std::string request = "GET /a/b?c=1 HTTP/1.1\r\nHost: h:81\r\nRange: bytes=0-\r\n\r\n";
    EXPECT_EQ(ProxyRequestForm(request, "http://h:81", plain),
              "GET http://h:81/a/b?c=1 HTTP/1.1\r\nHost: h:81\r\nRange: bytes=0-\r\n\r\n");
    EXPECT_EQ(ProxyRequestForm(request, "http://h:81", withCredentials),
              "GET http://h:81/a/b?c=1 HTTP/1.1\r\nProxy-Authorization: Basic dTpw\r\nHost: h:81\r\n"
              "Range: bytes=0-\r\n\r\n");
    EXPECT_EQ(ProxyRequestForm("no request line", "http://h", plain), "no request line");
    EXPECT_EQ(ProxyConnectRequest("cdn.example", 443, withCredentials),
              "CONNECT cdn.example:443 HTTP/1.1\r\nHost: cdn.example:443\r\nProxy-Authorization: Basic "
              "dTpw\r\n\r\n");
}

}  // namespace
