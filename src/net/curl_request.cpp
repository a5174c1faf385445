#include "net/curl_request.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "foundation/threads.h"
#include "net/curl_proxy.h"
#include "net/redirect_limit.h"

namespace {

// curl_global_init is not thread-safe and must come before the first handle on any thread.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::mutex& CaFileLock() {
    static std::mutex lock;
    return lock;
}

std::string& CaFileSetting() {
    static std::string path;
    return path;
}

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

struct MimeFree {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using MimeForm = std::unique_ptr<curl_mime, MimeFree>;

// Collects what curl hands over; the header text and the body share one budget so that a server cannot
// exhaust memory with either.
struct Collected {
    std::string headers;
    std::string body;
    std::size_t total = 0;
};

template <std::string Collected::*Target>
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* collected = static_cast<Collected*>(user);
    const std::size_t bytes = size * count;
    if (bytes > kMaxCurlResponseBytes - collected->total) {
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    (collected->*Target).append(data, bytes);
    collected->total += bytes;
    return bytes;
}

bool AppendHeaders(HeaderList& list, const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown == nullptr) {
            return false;
        }
        list.release();
        list.reset(grown);
    }
    return true;
}

std::string WithoutLineBreaks(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
            ++at;
            continue;
        }
        result.push_back(text[at]);
    }
    return result;
}

// Only web protocols, certificates and names checked, redirects bounded: a server's answer must not be
// able to send the request to a file, another protocol or round in circles.
void SetSafetyOptions(CURL* handle, const std::string& caFile) {
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty()) {
        // Added to the system's store, which curl keeps reading from its certificate folder.
        curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());
    }
}

struct RequestOptions {
    int kind = kCurlGet;
    std::string url;
    const std::vector<std::string>* headers = nullptr;
    bool forceHttp10 = false;
    bool includeHeaders = false;
    const std::string* postBody = nullptr;
    // "host:port:address:port" to reach a named https host at a given address (empty: none).
    std::string connectTo;
    // The host name a request to an address is made for: its proxy decision is that name's.
    std::string routeHost;
};

// The settings every request shares, then the transfer and the status query; the result code of the
// first that fails, with its log line named after the request (what).
int PerformTransfer(CURL* curl, const std::string& url, Collected& collected, long timeoutSeconds,
                    const char* what, const std::string& routeHost = {}) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect<&Collected::body>);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collected);
    curl_easy_setopt(curl, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    std::optional<ProxyServer> proxy;
    if (!ApplyCurlProxy(curl, url, proxy, what, routeHost)) {
        return CURLE_COULDNT_RESOLVE_PROXY;
    }

    int resultCode = curl_easy_perform(curl);
    if (LogCurlProxyOutcome(curl, proxy, resultCode, what)) {
        // The proxy's own page (HTML, as long as it likes) is no answer to hand on to callers that log it.
        collected.body.clear();
        collected.headers.clear();
    }
    if (resultCode == CURLE_OK) {
        long status = 0;
        resultCode = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (resultCode != CURLE_OK) {
            LogError("%s, curl easy getinfo failed, code=[%d].", what, resultCode);
        }
    } else {
        LogError("%s, curl easy perform failed, code=[%d].", what, resultCode);
    }
    return resultCode;
}

std::string PerformRequest(const RequestOptions& options, int& resultCode) {
    InitCurlOnce();
    EasyHandle handle(curl_easy_init());
    HeaderList headers;
    if (!handle || !AppendHeaders(headers, *options.headers)) {
        LogError("curl request, curl init failed!");
        return {};
    }
    CURL* curl = handle.get();
    SetSafetyOptions(curl, TrustedCaFile());
    HeaderList connectTo;
    if (!options.connectTo.empty()) {
        connectTo.reset(curl_slist_append(nullptr, options.connectTo.c_str()));
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo.get());
    }
    Collected collected;
    if (options.forceHttp10) {
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    }
    if (options.includeHeaders) {
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Collect<&Collected::headers>);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &collected);
    }
    if (options.kind == kCurlHead) {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (options.kind == kCurlPost) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.postBody->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(options.postBody->size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    resultCode = PerformTransfer(curl, options.url, collected, 5L, "curl request", options.routeHost);
    return collected.headers + WithoutLineBreaks(collected.body);
}

// For "https://a.b.c.d[:port]/..." and a host name: the URL with the name in place of the address and
// the connect-to rule that still sends it to the address, so that the certificate is checked against
// the name the server is known by. False when the URL is no https URL to an IPv4 address.
bool NameHttpsAddress(const std::string& url, const std::string& host, std::string& namedUrl,
                      std::string& connectTo) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() < kScheme.size() || host.empty() || host.find_first_of(":/@ \t[]") != std::string::npos) {
        return false;
    }
    for (std::size_t at = 0; at < kScheme.size(); ++at) {
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(url[at]))) != kScheme[at]) {
            return false;
        }
    }
    const auto authorityEnd = url.find_first_of("/?#", kScheme.size());
    const std::string authority = url.substr(kScheme.size(), authorityEnd - kScheme.size());
    const auto colon = authority.find(':');
    const std::string address = authority.substr(0, colon);
    const std::string port = colon == std::string::npos ? "443" : authority.substr(colon + 1);
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1 || port.empty() ||
        port.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const std::string rest = authorityEnd == std::string::npos ? std::string() : url.substr(authorityEnd);
    namedUrl = std::string(kScheme) + host + (colon == std::string::npos ? "" : ":" + port) + rest;
    connectTo = host + ":" + port + ":" + address + ":" + port;
    return true;
}

}  // namespace

void SetTrustedCaFile(std::string path) {
    const std::lock_guard<std::mutex> guard(CaFileLock());
    CaFileSetting() = std::move(path);
}

std::string TrustedCaFile() {
    const std::lock_guard<std::mutex> guard(CaFileLock());
    return CaFileSetting();
}

std::string CurlRequest(int kind, std::u16string_view url, const std::vector<std::string>& headers,
                        bool forceHttp10, bool includeHeaders, const std::string& postBody, int& resultCode) {
    RequestOptions options;
    options.kind = kind;
    options.url = WideToAnsi(url);
    options.headers = &headers;
    options.forceHttp10 = forceHttp10;
    options.includeHeaders = includeHeaders;
    options.postBody = &postBody;
    return PerformRequest(options, resultCode);
}

std::string CurlFormDataRequest(std::string_view url, const std::vector<std::string>& headers,
                                std::string_view filePath, int& resultCode) {
    InitCurlOnce();
    EasyHandle handle(curl_easy_init());
    HeaderList headerList;
    MimeForm form(handle ? curl_mime_init(handle.get()) : nullptr);
    curl_mimepart* part = form ? curl_mime_addpart(form.get()) : nullptr;
    if (!handle || !AppendHeaders(headerList, headers) || part == nullptr) {
        LogError("curl form data request, curl init failed!");
        return {};
    }
    CURL* curl = handle.get();
    const std::string urlText(url);
    const std::string path(filePath);
    curl_mime_name(part, "file");
    // A file that cannot be read fails the transfer, which reports it.
    curl_mime_filedata(part, path.c_str());
    Collected collected;

    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList.get());
    SetSafetyOptions(curl, TrustedCaFile());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form.get());
    resultCode = PerformTransfer(curl, urlText, collected, 10L, "curl form data request");
    return WithoutLineBreaks(collected.body);
}

std::int64_t GetRemoteFileSize(std::u16string_view url, std::u16string_view host) {
    const std::string hostName = WideToAnsi(host);
    // The name comes from the server's configuration; a line break in it would add header lines.
    if (hostName.find_first_of("\r\n") != std::string::npos) {
        return 0;
    }
    std::vector<std::string> headers = {"connection: close", "Cache-Control: no-cache", "Pragma: no-cache"};
    if (!hostName.empty()) {
        headers.push_back("Host: " + hostName);
    }
    const std::string emptyBody;
    RequestOptions options;
    options.kind = kCurlHead;
    options.url = WideToAnsi(url);
    options.headers = &headers;
    options.includeHeaders = true;
    options.postBody = &emptyBody;
    options.routeHost = hostName;
    std::string namedUrl;
    if (NameHttpsAddress(options.url, hostName, namedUrl, options.connectTo)) {
        options.url = namedUrl;
    }
    int resultCode = 0;
    return ReadLastContentLength(PerformRequest(options, resultCode));
}

std::int64_t ReadLastContentLength(std::string_view headerText) {
    constexpr std::string_view kName = "Content-Length:";
    const auto name = headerText.rfind(kName);
    if (name == std::string_view::npos) {
        return 0;
    }
    const auto lineEnd = headerText.find("\r\n", name);
    if (lineEnd == std::string_view::npos) {
        return 0;
    }
    const std::string_view value = headerText.substr(name + kName.size(), lineEnd - name - kName.size());
    std::int64_t size = 0;
    bool digits = false;
    for (const char unit : value) {
        if (unit == ' ' || (!digits && unit == '\t')) {
            continue;
        }
        if (unit < '0' || unit > '9') {
            break;
        }
        const int digit = unit - '0';
        if (size > (INT64_MAX - digit) / 10) {
            return 0;
        }
        size = size * 10 + digit;
        digits = true;
    }
    return size;
}
