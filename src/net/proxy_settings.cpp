#include "net/proxy_settings.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>

#include "foundation/base64.h"
#include "foundation/log.h"
#include "platform/session_environment.h"

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string_view Trim(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool ReadPort(std::string_view text, std::uint16_t& port) {
    if (text.empty() || text.size() > 5) {
        return false;
    }
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string PercentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '%' && at + 2 < text.size() && HexDigit(text[at + 1]) >= 0 &&
            HexDigit(text[at + 2]) >= 0) {
            decoded += static_cast<char>(HexDigit(text[at + 1]) * 16 + HexDigit(text[at + 2]));
            at += 2;
        } else {
            decoded += text[at];
        }
    }
    return decoded;
}

bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

struct SchemeProtocol {
    std::string_view scheme;
    ProxyProtocol protocol;
};

constexpr SchemeProtocol kSchemes[] = {{"http", ProxyProtocol::kHttp},
                                       {"socks4", ProxyProtocol::kSocks4},
                                       {"socks4a", ProxyProtocol::kSocks4a},
                                       {"socks5", ProxyProtocol::kSocks5},
                                       {"socks5h", ProxyProtocol::kSocks5h}};

// SOCKS5 carries the user name and the password in a byte of length each.
constexpr std::size_t kSocks5CredentialLimit = 255;

// "[scheme://][user[:password]@]host[:port][/]"
ProxyServer ReadProxy(const std::string& variable, std::string_view value) {
    ProxyServer proxy;
    proxy.variable = variable;
    if (HasControl(value)) {
        proxy.unusable = "the value holds a control character";
        return proxy;
    }
    const std::size_t schemeEnd = value.find("://");
    if (schemeEnd != std::string_view::npos) {
        const std::string scheme = Lower(value.substr(0, schemeEnd));
        const auto known =
            std::find_if(std::begin(kSchemes), std::end(kSchemes),
                         [&scheme](const SchemeProtocol& entry) { return entry.scheme == scheme; });
        if (known == std::end(kSchemes)) {
            proxy.unusable = "proxies of the scheme \"" + scheme +
                             "\" are not supported (http, socks4, socks4a, socks5, socks5h)";
            return proxy;
        }
        proxy.protocol = known->protocol;
        value.remove_prefix(schemeEnd + 3);
    }
    std::string_view authority = value.substr(0, value.find('/'));
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        const std::size_t colon = userInfo.find(':');
        proxy.user = PercentDecoded(userInfo.substr(0, colon));
        if (colon != std::string_view::npos) {
            proxy.password = PercentDecoded(userInfo.substr(colon + 1));
        }
        authority.remove_prefix(at + 1);
    }
    if (!authority.empty() && authority.front() == '[') {
        proxy.unusable = "IPv6 proxy addresses are not supported";
        return proxy;
    }
    const std::size_t colon = authority.find(':');
    proxy.host = Lower(authority.substr(0, colon));
    if (colon != std::string_view::npos && !ReadPort(authority.substr(colon + 1), proxy.port)) {
        proxy.unusable = "the port is not a number from 1 to 65535";
    }
    if (proxy.host.empty()) {
        proxy.unusable = "no proxy host";
    }
    const bool socks5 = proxy.protocol == ProxyProtocol::kSocks5 || proxy.protocol == ProxyProtocol::kSocks5h;
    if (socks5 &&
        (proxy.user.size() > kSocks5CredentialLimit || proxy.password.size() > kSocks5CredentialLimit)) {
        proxy.unusable = "a SOCKS5 user name or password is longer than 255 bytes";
    }
    return proxy;
}

std::optional<std::uint32_t> ReadIpv4(std::string_view text) {
    const std::string copy(text);
    in_addr address{};
    if (::inet_pton(AF_INET, copy.c_str(), &address) != 1) {
        return std::nullopt;
    }
    return ntohl(address.s_addr);
}

const std::string* FirstSet(const std::map<std::string, std::string>& variables,
                            std::initializer_list<const char*> names, std::string& name) {
    for (const char* candidate : names) {
        const auto found = variables.find(candidate);
        if (found != variables.end() && !Trim(found->second).empty()) {
            name = candidate;
            return &found->second;
        }
    }
    return nullptr;
}

}  // namespace

std::string ProxyServer::Address() const {
    const auto known =
        std::find_if(std::begin(kSchemes), std::end(kSchemes),
                     [this](const SchemeProtocol& entry) { return entry.protocol == protocol; });
    return std::string(known->scheme) + "://" + host + ":" + std::to_string(port);
}

std::string ProxyServer::BasicCredentials() const {
    return "Basic " + Base64Encode(user + ":" + password);
}

std::string ProxyServer::Describe() const {
    return Address() + " (from " + variable + ")";
}

const std::vector<std::string>& ProxySettings::VariableNames() {
    static const std::vector<std::string> names = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                                                   "all_proxy",   "ALL_PROXY",   "no_proxy",   "NO_PROXY"};
    return names;
}

ProxySettings ProxySettings::FromVariables(const std::map<std::string, std::string>& variables) {
    ProxySettings settings;
    for (const std::string& variable : VariableNames()) {
        if (const auto found = variables.find(variable); found != variables.end() && !found->second.empty()) {
            settings.variables_.insert(*found);
        }
    }
    std::string name;
    if (const std::string* value =
            FirstSet(variables, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}, name)) {
        settings.https_ = ReadProxy(name, Trim(*value));
    }
    if (const std::string* value =
            FirstSet(variables, {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}, name)) {
        settings.http_ = ReadProxy(name, Trim(*value));
    }
    const std::string* list = FirstSet(variables, {"no_proxy", "NO_PROXY"}, name);
    std::string_view rest = list != nullptr ? std::string_view(*list) : std::string_view();
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of(", \t");
        std::string entry = Lower(Trim(rest.substr(0, end)));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (entry == "*") {
            settings.bypassAll_ = true;
            continue;
        }
        if (entry.rfind("*.", 0) == 0) {
            entry.erase(0, 1);
        }
        while (!entry.empty() && entry.front() == '.') {
            entry.erase(0, 1);
        }
        if (entry.empty() || entry.front() == '[') {
            continue;  // IPv6 entries: the connections never use IPv6
        }
        Exception exception;
        const std::size_t slash = entry.find('/');
        if (slash != std::string::npos) {
            const auto network = ReadIpv4(std::string_view(entry).substr(0, slash));
            std::uint16_t prefix = 0;
            const std::string_view bits = std::string_view(entry).substr(slash + 1);
            if (!network || (bits != "0" && (!ReadPort(bits, prefix) || prefix > 32))) {
                continue;
            }
            exception.prefix = prefix;
            exception.network = *network;
        } else {
            const std::size_t colon = entry.find(':');
            if (colon != std::string::npos &&
                !ReadPort(std::string_view(entry).substr(colon + 1), exception.port)) {
                continue;
            }
            exception.host = entry.substr(0, colon);
        }
        settings.exceptions_.push_back(std::move(exception));
    }
    return settings;
}

bool ProxySettings::Bypassed(std::string_view host, std::uint16_t port) const {
    if (bypassAll_) {
        return true;
    }
    const std::string name = Lower(host);
    const auto address = ReadIpv4(name);
    for (const Exception& exception : exceptions_) {
        if (exception.prefix >= 0) {
            const std::uint32_t mask = exception.prefix == 0 ? 0u : ~0u << (32 - exception.prefix);
            if (address && (*address & mask) == (exception.network & mask)) {
                return true;
            }
            continue;
        }
        if (exception.port != 0 && exception.port != port) {
            continue;
        }
        // A name covers its subdomains; an address only itself.
        if (name == exception.host ||
            (!ReadIpv4(exception.host) && name.size() > exception.host.size() &&
             name.compare(name.size() - exception.host.size(), exception.host.size(), exception.host) == 0 &&
             name[name.size() - exception.host.size() - 1] == '.')) {
            return true;
        }
    }
    return false;
}

std::optional<ProxyServer> ProxySettings::For(std::string_view scheme, std::string_view host,
                                              std::uint16_t port) const {
    const std::string lower = Lower(scheme);
    const std::optional<ProxyServer>& proxy = lower == "https"  ? https_
                                              : lower == "http" ? http_
                                                                : std::nullopt;
    if (!proxy || Bypassed(host, port)) {
        return std::nullopt;
    }
    return proxy;
}

std::optional<ProxyServer> ProxySettings::ForUrl(std::string_view url, std::string_view host) const {
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string scheme = Lower(url.substr(0, schemeEnd));
    std::string_view authority = url.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    authority =
        authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
    std::uint16_t port = scheme == "https" ? 443 : 80;
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos && !ReadPort(authority.substr(colon + 1), port)) {
        return std::nullopt;
    }
    return For(scheme, host.empty() ? authority.substr(0, colon) : host, port);
}

namespace {

std::mutex& ProcessProxyLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<const ProxySettings>& ProcessProxySlot() {
    static std::shared_ptr<const ProxySettings> slot;
    return slot;
}

std::shared_ptr<const ProxySettings> ReadSessionProxy() {
    const EnvironmentValues values = SessionEnvironmentValues(ProxySettings::VariableNames());
    auto settings = std::make_shared<const ProxySettings>(ProxySettings::FromVariables(values));
    const auto https = settings->For("https", "", 443);
    const auto http = settings->For("http", "", 80);
    const auto noProxy = values.count("no_proxy") != 0   ? values.at("no_proxy")
                         : values.count("NO_PROXY") != 0 ? values.at("NO_PROXY")
                                                         : "";
    // Only a proxy is worth a line: a direct run's log reads as it always has.
    if (https || http) {
        LogInfo("proxy, https=[%s], http=[%s], no_proxy=[%s]", https ? https->Describe().c_str() : "direct",
                http ? http->Describe().c_str() : "direct", noProxy.c_str());
    }
    return settings;
}

}  // namespace

bool IsProxyCredentialRefusal(long status, bool behindTunnel) {
    return status == 407 || (status == 401 && !behindTunnel);
}

std::shared_ptr<const ProxySettings> ProcessProxy() {
    const std::lock_guard<std::mutex> guard(ProcessProxyLock());
    if (!ProcessProxySlot()) {
        ProcessProxySlot() = ReadSessionProxy();
    }
    return ProcessProxySlot();
}

void SetProcessProxy(ProxySettings settings) {
    auto replacement = std::make_shared<const ProxySettings>(std::move(settings));
    const std::lock_guard<std::mutex> guard(ProcessProxyLock());
    ProcessProxySlot() = std::move(replacement);
}

void ReloadProcessProxy() {
    auto replacement = ReadSessionProxy();
    const std::lock_guard<std::mutex> guard(ProcessProxyLock());
    ProcessProxySlot() = std::move(replacement);
}
