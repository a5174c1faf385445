// The proxy decision of the process: which proxy (HTTP or SOCKS) a request to a host goes through, from
// the variables Linux users set for it (https_proxy, http_proxy, all_proxy, no_proxy and their upper-case
// forms). Every request of the installer asks here: the libcurl requests, the download connections and
// the raw POST client, so all of them agree.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How a proxy is asked for the way to the origin.
enum class ProxyProtocol {
    kHttp,     // plain http in absolute form, https through CONNECT
    kSocks4,   // SOCKS4: the origin by the address the client looked up
    kSocks4a,  // SOCKS4a: the origin by its name
    kSocks5,   // SOCKS5: by the address the client looked up
    kSocks5h,  // SOCKS5: by its name, which the proxy resolves
};

// The proxy a request goes through.
struct ProxyServer {
    ProxyProtocol protocol = ProxyProtocol::kHttp;
    std::string host;  // lower case; a name or a dotted IPv4 address
    std::uint16_t port = 1080;
    std::string user;  // percent-decoded; empty: no credentials
    std::string password;
    std::string variable;  // the variable it came from, for the messages
    // Set when the variable's value cannot be used (an unknown scheme, a bad port ...): a request that
    // would go through it fails with this reason rather than going out directly.
    std::string unusable;

    bool HasCredentials() const { return !user.empty(); }
    // A SOCKS proxy is a tunnel for every request: plain http goes through it as it goes to the origin,
    // and every answer behind it is the origin's.
    bool IsSocks() const { return protocol != ProxyProtocol::kHttp; }
    // Whether the proxy is handed the origin's name (it resolves it) rather than an address.
    bool ResolvesNames() const {
        return protocol != ProxyProtocol::kSocks4 && protocol != ProxyProtocol::kSocks5;
    }
    // "scheme://host:port", without the credentials: for the messages and for libcurl.
    std::string Address() const;
    // The Proxy-Authorization header's value: "Basic " and base64 of user:password.
    std::string BasicCredentials() const;
    // "scheme://host:port (from NAME)", for the log lines.
    std::string Describe() const;
};

// Whether an answer that came through a proxy is the proxy refusing its credentials: a 407, or a 401
// that the proxy itself gave (tinyproxy refuses wrong credentials so). The proxy's own answers are its
// answer to CONNECT and, without a tunnel, every answer: the installer's servers never ask for
// credentials of their own. Behind a tunnel a 401 is the origin's.
bool IsProxyCredentialRefusal(long status, bool behindTunnel);

class ProxySettings {
  public:
    // The variables read, in the order of precedence within each role.
    static const std::vector<std::string>& VariableNames();

    // Reads the variables (name to value); unset and empty ones are alike.
    static ProxySettings FromVariables(const std::map<std::string, std::string>& variables);

    // The proxy for a request of scheme ("http" or "https") to host (a name or a dotted IPv4 address)
    // and port; nothing when the request goes out directly (no proxy set, or no_proxy names the host).
    std::optional<ProxyServer> For(std::string_view scheme, std::string_view host, std::uint16_t port) const;
    // The same for a URL ("scheme://host[:port]/..."); nothing for a URL it cannot read. host, when not
    // empty, stands for the URL's host: a request sent to an address on behalf of a host name goes the
    // way of that name.
    std::optional<ProxyServer> ForUrl(std::string_view url, std::string_view host = {}) const;
    // True when no_proxy names the host (and port).
    bool Bypassed(std::string_view host, std::uint16_t port) const;
    bool Empty() const { return !http_ && !https_; }
    // The variables it was read from (those of VariableNames() that were set), as they were: what a
    // process the installer starts as itself is handed, so that it decides the same way.
    const std::map<std::string, std::string>& Variables() const { return variables_; }

  private:
    struct Exception {
        std::string host;           // lower case, without a leading dot; empty with a range
        std::uint32_t network = 0;  // host order, with a range
        int prefix = -1;            // -1: a host name or address to compare as text
        std::uint16_t port = 0;     // 0: any port
    };

    std::map<std::string, std::string> variables_;
    std::optional<ProxyServer> http_;
    std::optional<ProxyServer> https_;
    bool bypassAll_ = false;
    std::vector<Exception> exceptions_;
};

// The process's decision: read on first use from the session's environment (SessionEnvironmentValues:
// under sudo or pkexec the variables of the user who started the installer) and logged once; shared
// by all threads.
std::shared_ptr<const ProxySettings> ProcessProxy();
// Replaces the process's decision (tests; a front end that learned other settings). Requests already
// running keep the decision they started with.
void SetProcessProxy(ProxySettings settings);
// Reads the session's environment again.
void ReloadProcessProxy();
