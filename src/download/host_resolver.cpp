#include "download/host_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "download/httpdns_config.h"
#include "download/sized_thread.h"
#include "foundation/log.h"
#include "foundation/sha256.h"
#include "foundation/stored_credential.h"
#include "foundation/text_convert.h"
#include "foundation/threads.h"
#include "foundation/url.h"
#include "net/curl_request.h"
#include "net/http_text.h"
#include "net/proxy_settings.h"

namespace {

constexpr std::size_t kProbeStack = 2u << 20;
constexpr std::size_t kMaxUrlPart = 512;

struct AddrInfoFree {
    void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};

std::string DottedText(std::uint32_t address) {
    in_addr in{};
    in.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in, text, sizeof(text));
    return text;
}

// Query values go out escaped: a name or key with '&', '#' or a space must not change the query's
// shape. Names and keys made of letters, digits, '.', '-' and '_' are sent unchanged.
std::string QueryEscape(std::string_view value) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char unit : value) {
        const auto byte = static_cast<unsigned char>(unit);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '.' || byte == '-' || byte == '_' || byte == '~') {
            escaped.push_back(unit);
        } else {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 15];
        }
    }
    return escaped;
}

// The answer is a JSON array of quoted address texts; it is read by its shape, not parsed.
std::vector<std::string> ReadHttpDnsAnswer(std::string_view answer) {
    std::vector<std::string> addresses;
    if (answer.size() < 2) {
        return addresses;
    }
    std::string_view inner = answer.substr(1, answer.size() - 2);
    for (;;) {
        const auto comma = inner.find(',');
        std::string_view piece = inner.substr(0, comma);
        const auto first = piece.find_first_not_of(" \t\r\n");
        const auto last = piece.find_last_not_of(" \t\r\n");
        piece = first == std::string_view::npos ? std::string_view() : piece.substr(first, last - first + 1);
        if (piece.size() >= 2) {
            addresses.emplace_back(piece.substr(1, piece.size() - 2));
        }
        if (comma == std::string_view::npos) {
            break;
        }
        inner.remove_prefix(comma + 1);
    }
    return addresses;
}

std::u16string WithoutTrailingSlash(std::u16string origin) {
    while (!origin.empty() && origin.back() == u'/') {
        origin.pop_back();
    }
    return origin;
}

// The probe URL for one address: the package's URL with the address in place of the host.
std::u16string AddressUrl(const CrackedUrl& url, std::uint32_t address) {
    std::u16string text = url.scheme + u"://" + AnsiToWide(DottedText(address));
    if (url.port != (url.scheme == u"https" ? 443 : 80)) {
        text += u":" + DecimalText(url.port);
    }
    return text + url.path + url.query;
}

// GetRemoteFileSize for each address, all at once: the answers come in the same order and with the
// same values as one after another, in the time of the slowest.
std::vector<std::int64_t> ProbeAll(const CrackedUrl& url, const std::vector<std::uint32_t>& addresses) {
    std::vector<std::int64_t> sizes(addresses.size(), 0);
    std::vector<std::unique_ptr<SizedThread>> threads;
    for (std::size_t at = 0; at < addresses.size(); ++at) {
        auto probe = [&url, &sizes, &addresses, at] {
            sizes[at] = GetRemoteFileSize(AddressUrl(url, addresses[at]), url.host);
        };
        auto thread = std::make_unique<SizedThread>();
        // The last probe runs here; one that gets no thread runs here too.
        if (at + 1 == addresses.size() || !thread->Start(kProbeStack, probe)) {
            probe();
        } else {
            threads.push_back(std::move(thread));
        }
    }
    for (auto& thread : threads) {
        thread->Join();
    }
    return sizes;
}

}  // namespace

std::vector<std::uint32_t> LookUpHostWithSystem(const std::string& host) {
    std::vector<std::uint32_t> addresses;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
        return addresses;
    }
    const std::unique_ptr<addrinfo, AddrInfoFree> owned(found);
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            addresses.push_back(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
        }
    }
    return addresses;
}

HostResolverConfig HostResolverConfig::FromBuild() {
    HostResolverConfig config;
    config.httpDnsPrimary = kBuildHttpDnsPrimary;
    config.httpDnsSecondary = kBuildHttpDnsSecondary;
    config.accountId = kBuildHttpDnsAccountId;
    config.secretKey = kBuildHttpDnsSecretKey;
    config.accessKey = kBuildHttpDnsAccessKey;
    return config;
}

HostResolver::HostResolver(HostResolverConfig config) : config_(std::move(config)) {
    config_.httpDnsPrimary = WithoutTrailingSlash(config_.httpDnsPrimary);
    config_.httpDnsSecondary = WithoutTrailingSlash(config_.httpDnsSecondary);
}

HostResolver& HostResolver::Instance() {
    static HostResolver* const instance = new HostResolver();
    return *instance;
}

std::vector<std::uint32_t> HostResolver::SystemLookup(const std::string& host) const {
    return config_.systemLookup ? config_.systemLookup(host) : LookUpHostWithSystem(host);
}

bool HostResolver::QueryHttpDns(const std::string& host, std::vector<std::string>& addresses) const {
    addresses.clear();
    const std::string accountId = RevealCredential(config_.accountId);
    const std::string secretKey = RevealCredential(config_.secretKey);
    const std::string accessKey = RevealCredential(config_.accessKey);
    const std::string stamp = std::to_string(static_cast<long long>(std::time(nullptr)));
    const std::string signature = Sha256Hex(accountId + secretKey + stamp + host + accessKey);
    const std::string query = "/resolve?type=1&short=1&uid=" + QueryEscape(accountId) +
                              "&ak=" + QueryEscape(accessKey) + "&name=" + QueryEscape(host) +
                              "&ts=" + stamp + "&key=" + signature;
    std::string answer;
    for (const std::u16string* origin : {&config_.httpDnsPrimary, &config_.httpDnsSecondary}) {
        if (origin->empty()) {
            continue;
        }
        int resultCode = 0;
        answer = CurlRequest(kCurlGet, *origin + Utf8ToWide(query), {}, true, false, {}, resultCode);
        if (!answer.empty() && resultCode == 0) {
            break;
        }
    }
    addresses = ReadHttpDnsAnswer(answer);
    return !addresses.empty();
}

bool HostResolver::QueryHost(std::u16string_view host) {
    const std::lock_guard<std::mutex> guard(lock_);
    return QueryHostLocked(AsciiLower(host));
}

bool HostResolver::QueryHostLocked(const std::u16string& host) {
    const std::string name = WideToAnsi(host);
    AddressCounts& addresses = hosts_[host];
    const std::vector<std::uint32_t> found = SystemLookup(name);
    if (!found.empty()) {
        addresses.clear();
        for (const std::uint32_t address : found) {
            addresses.emplace(address, 0);
        }
    }
    if (addresses.empty()) {
        std::vector<std::string> texts;
        QueryHttpDns(name, texts);
        for (const auto& text : texts) {
            // A piece that is no address would only make a connection fail later.
            in_addr parsed{};
            if (::inet_pton(AF_INET, text.c_str(), &parsed) == 1) {
                addresses.emplace(parsed.s_addr, 0);
            }
        }
        LogInfo("query httpdns, host=[%s], ip count=[%d].", name.c_str(), static_cast<int>(texts.size()));
    } else {
        LogInfo("query host=[%s], ip count=[%d].", name.c_str(), static_cast<int>(addresses.size()));
    }
    return !addresses.empty();
}

bool HostResolver::CrackUrl(std::u16string_view url, CrackedUrl& parts) {
    parts = CrackedUrl{};
    ParsedUrl parsed;
    const auto trimmed = TrimSpace(url);
    if (trimmed.find(u"://") == std::u16string_view::npos || !ParseUrl(trimmed, parsed) ||
        (parsed.scheme != u"http" && parsed.scheme != u"https")) {
        return false;
    }
    const auto query = parsed.path.find(u'?');
    parts.scheme = parsed.scheme;
    parts.host = parsed.host;
    parts.port = parsed.port;
    parts.path = parsed.path.substr(0, query);
    parts.query = query == std::u16string::npos ? std::u16string() : parsed.path.substr(query);
    return parts.host.size() < kMaxUrlPart && parts.path.size() < kMaxUrlPart &&
           parts.query.size() < kMaxUrlPart;
}

bool HostResolver::HasHostIps(std::u16string_view url) {
    CrackedUrl parts;
    if (!CrackUrl(url, parts)) {
        return false;
    }
    const std::lock_guard<std::mutex> guard(lock_);
    const auto host = hosts_.find(parts.host);
    return host != hosts_.end() && !host->second.empty();
}

bool HostResolver::InitHost(std::u16string_view url) {
    if (url.empty()) {
        LogError("init host url is empty.");
        return false;
    }
    CrackedUrl parts;
    if (!CrackUrl(url, parts) || parts.host.empty()) {
        LogError("parse url failed!");
        return false;
    }
    const std::lock_guard<std::mutex> guard(lock_);
    if (!hosts_[parts.host].empty()) {
        return true;
    }
    if (!QueryHostLocked(parts.host)) {
        LogError("query host failed!");
        return false;
    }
    AddressCounts& table = hosts_[parts.host];
    std::vector<std::uint32_t> order;
    for (const auto& entry : table) {
        order.push_back(entry.first);
    }

    // In waves, each just large enough that no group can reach the bound before its last answer: the
    // same addresses are asked, with the same outcome, as one after another would be.
    SizeGroups groups;
    std::size_t largest = 0;
    std::size_t next = 0;
    while (next < order.size() && largest < static_cast<std::size_t>(kAgreeingAddresses)) {
        const std::size_t wave = std::min(order.size() - next, kAgreeingAddresses - largest);
        const std::vector<std::uint32_t> asked(order.begin() + static_cast<std::ptrdiff_t>(next),
                                               order.begin() + static_cast<std::ptrdiff_t>(next + wave));
        for (const std::uint32_t address : asked) {
            LogInfo("host ip=[%s]", DottedText(address).c_str());
        }
        const std::vector<std::int64_t> sizes = ProbeAll(parts, asked);
        for (std::size_t at = 0; at < asked.size(); ++at) {
            auto& group = groups[sizes[at]];
            if (sizes[at] != 0) {
                group.push_back(asked[at]);
                largest = std::max(largest, group.size());
            }
        }
        next += wave;
    }

    const std::int64_t best = ChooseCommonSize(groups, false);
    if (best != 0) {
        const auto& keep = groups[best];
        for (auto entry = table.begin(); entry != table.end();) {
            if (std::find(keep.begin(), keep.end(), entry->first) == keep.end()) {
                LogWarn("remove host ip=[%s]", DottedText(entry->first).c_str());
                entry = table.erase(entry);
            } else {
                ++entry;
            }
        }
    }
    LogInfo("init host, vaild ip count=[%d]", static_cast<int>(table.size()));
    return !table.empty();
}

std::uint32_t HostResolver::AcquireIp(std::u16string_view host) {
    const std::lock_guard<std::mutex> guard(lock_);
    const auto found = hosts_.find(AsciiLower(host));
    if (found == hosts_.end() || found->second.empty()) {
        return 0;
    }
    auto chosen = found->second.begin();
    for (auto entry = found->second.begin(); entry != found->second.end() && chosen->second != 0; ++entry) {
        if (entry->second < chosen->second) {
            chosen = entry;
        }
    }
    ++chosen->second;
    return chosen->first;
}

void HostResolver::ReleaseIp(std::u16string_view host, std::uint32_t address) {
    if (host.empty() || address == 0) {
        return;
    }
    const std::lock_guard<std::mutex> guard(lock_);
    const auto found = hosts_.find(AsciiLower(host));
    if (found == hosts_.end()) {
        return;
    }
    const auto entry = found->second.find(address);
    if (entry != found->second.end() && entry->second > 0) {
        --entry->second;
    }
}

bool HostResolver::GetHostIps(std::u16string_view url, std::string& host, std::string& addresses) {
    host.clear();
    addresses.clear();
    CrackedUrl parts;
    if (!CrackUrl(url, parts)) {
        return false;
    }
    host = WideToAnsi(parts.host);
    const std::lock_guard<std::mutex> guard(lock_);
    const auto found = hosts_.find(parts.host);
    if (found == hosts_.end()) {
        return false;
    }
    for (const auto& entry : found->second) {
        if (!addresses.empty()) {
            addresses += ',';
        }
        addresses += DottedText(entry.first);
    }
    return !addresses.empty();
}

std::int64_t HostResolver::GetCdnFileSize(std::u16string_view url) const {
    if (url.empty()) {
        LogError("get cdn file size, url is empty.");
        return 0;
    }
    CrackedUrl parts;
    if (!CrackUrl(url, parts)) {
        return 0;
    }
    CdnProbeTarget target;
    target.scheme = WideToAnsi(parts.scheme);
    target.host = WideToAnsi(parts.host);
    target.port = parts.port;
    target.pathAndQuery = WideToAnsi(parts.path + parts.query);
    // Through a proxy the addresses cannot be asked one by one: the host is asked by its name.
    if (const auto proxy = ProcessProxy()->For(target.scheme, target.host, target.port)) {
        LogInfo("get cdn file size, through proxy %s: host=[%s] asked by name.", proxy->Describe().c_str(),
                target.host.c_str());
        return ProbeCdnAddress(target, config_.cdnProbe);
    }
    // In the table's order: ascending, each address once.
    const std::vector<std::uint32_t> found = SystemLookup(target.host);
    const AddressCounts addresses = [&found] {
        AddressCounts ordered;
        for (const std::uint32_t address : found) {
            ordered.emplace(address, 0);
        }
        return ordered;
    }();
    SizeGroups groups;
    for (const auto& entry : addresses) {
        target.address = DottedText(entry.first);
        LogInfo("get cdn file size, host ip=[%s]", target.address.c_str());
        const std::int64_t size = ProbeCdnAddress(target, config_.cdnProbe);
        if (size != 0) {
            groups[size].push_back(entry.first);
        }
    }
    LogInfo("get cdn file size, content size count=[%d]", static_cast<int>(groups.size()));
    return ChooseCommonSize(groups, true);
}

bool HostResolver::CheckCdnFileSize(std::u16string_view url, std::int64_t expected) const {
    const std::int64_t size = GetCdnFileSize(url);
    LogInfo("Check Cdn FileSize %ld, =? %ld", static_cast<long>(size), static_cast<long>(expected));
    return size != 0 && size == expected;
}

std::map<std::uint32_t, int> HostResolver::HostTable(std::u16string_view host) const {
    const std::lock_guard<std::mutex> guard(lock_);
    const auto found = hosts_.find(AsciiLower(host));
    return found == hosts_.end() ? AddressCounts() : found->second;
}

std::int64_t ChooseCommonSize(const SizeGroups& groups, bool cdnProbe) {
    const SizeGroups::value_type* best = nullptr;
    for (const auto& group : groups) {
        if (best == nullptr || best->second.empty() || group.second.size() > best->second.size()) {
            best = &group;
            if (cdnProbe) {
                LogInfo("get cdn file size, ulfs_max=[%ld], count=[%d]", static_cast<long>(group.first),
                        static_cast<int>(group.second.size()));
            } else {
                LogInfo("ulfs_max=[%ld], count=[%d]", static_cast<long>(group.first),
                        static_cast<int>(group.second.size()));
            }
        }
    }
    return best == nullptr ? 0 : best->first;
}
