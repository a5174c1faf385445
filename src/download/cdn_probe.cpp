#include "download/cdn_probe.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

#include "foundation/log.h"
#include "foundation/threads.h"
#include "net/curl_proxy.h"
#include "net/curl_request.h"
#include "net/redirect_limit.h"

namespace {

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

// A HEAD answer has no body; anything curl hands over is dropped.
std::size_t Discard(char* /*data*/, std::size_t size, std::size_t count, void* /*user*/) {
    return size * count;
}

bool Append(HeaderList& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) {
        return false;
    }
    list.release();
    list.reset(grown);
    return true;
}

}  // namespace

std::int64_t ProbeCdnAddress(const CdnProbeTarget& target, const CdnProbeTimeouts& timeouts) {
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    const char* ip = target.address.c_str();
    const std::unique_ptr<CURL, EasyCleanup> handle(curl_easy_init());
    if (!handle) {
        LogError("get cdn file size, win http open failed! err=[%d].", static_cast<int>(CURLE_FAILED_INIT));
        return 0;
    }
    CURL* curl = handle.get();
    const std::string port = std::to_string(target.port);
    // The URL keeps the host's name, so that a certificate is checked against it; the connection still
    // goes to the address under test.
    const std::string url = target.scheme + "://" + target.host + ":" + port + target.pathAndQuery;
    const bool byName = target.address.empty();
    HeaderList connectTo;
    HeaderList headers;
    if ((!byName && !Append(connectTo, target.host + ":" + port + ":" + target.address + ":" + port)) ||
        !Append(headers, "Host: " + target.host) || !Append(headers, "Cache-Control: no-cache") ||
        !Append(headers, "Pragma: no-cache") || !Append(headers, "Accept:")) {
        LogError("get cdn file size, win http add request headers failed! ip=[%s], err=[%d].", ip,
                 static_cast<int>(CURLE_OUT_OF_MEMORY));
        return 0;
    }
    const std::string caFile = TrustedCaFile();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (!byName) {
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo.get());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // An address is asked directly; the name goes the way the process's proxy decision says.
    std::optional<ProxyServer> proxy;
    if (!byName) {
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    } else if (!ApplyCurlProxy(curl, url, proxy, "get cdn file size")) {
        return 0;
    }
    curl_easy_setopt(curl, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed as far as the shared bound, and never from https down to plain http.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, target.scheme == "https" ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    }
    // Through a proxy the answer takes two hops and a tunnel: the bounds of the curl requests apply.
    const CdnProbeTimeouts bounds =
        byName ? CdnProbeTimeouts{std::chrono::milliseconds(0), std::chrono::seconds(5),
                                  std::chrono::milliseconds(0), std::chrono::milliseconds(0)}
               : timeouts;
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(bounds.connect.count()));
    const auto total = bounds.resolve + bounds.connect + bounds.send + bounds.receive;
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);

    const CURLcode result = curl_easy_perform(curl);
    LogCurlProxyOutcome(curl, proxy, result, "get cdn file size");
    if (result != CURLE_OK) {
        // Until the request is on its way the failure is the sending's; after it, the answer's.
        curl_off_t requestReady = 0;
        curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &requestReady);
        if (requestReady == 0) {
            LogError("get cdn file size, win http send request failed! ip=[%s], err=[%d].", ip,
                     static_cast<int>(result));
        } else {
            LogError("get cdn file size, win http receive response failed! ip=[%s], err=[%d].", ip,
                     static_cast<int>(result));
        }
        return 0;
    }
    long status = 0;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // An error page's length is not the package's size.
    if (status < 200 || status > 299 || length < 0) {
        LogError(
            "get cdn file size, win http query headers failed! ip=[%s], size=[%d], index=[%d], "
            "err=[%d].",
            ip, 4, 0, static_cast<int>(status));
        return 0;
    }
    return static_cast<std::int64_t>(length);
}
