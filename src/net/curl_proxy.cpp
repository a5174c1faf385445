/*
 * Applies the process's proxy decision for a URL to a libcurl handle before a transfer, and reads
 * the same handle afterwards to tell a proxy's own refusal from the origin's answer.
 * ApplyCurlProxy fills the caller's optional with the proxy it set. LogCurlProxyOutcome takes that
 * same optional after curl_easy_perform, so the two calls bracket one transfer on one handle.
 */
#include "net/curl_proxy.h"

#include "foundation/log.h"

namespace {

// Maps the protocol to libcurl's proxy type; kHttp, and any value the switch does not list,
// reaches the final return and gives CURLPROXY_HTTP.
long CurlProxyType(ProxyProtocol protocol) {
    switch (protocol) {
        case ProxyProtocol::kSocks4:
            return CURLPROXY_SOCKS4;
        case ProxyProtocol::kSocks4a:
            return CURLPROXY_SOCKS4A;
        case ProxyProtocol::kSocks5:
            return CURLPROXY_SOCKS5;
        case ProxyProtocol::kSocks5h:
            return CURLPROXY_SOCKS5_HOSTNAME;
        case ProxyProtocol::kHttp:
            break;
    }
    return CURLPROXY_HTTP;
}

}  // namespace

bool ApplyCurlProxy(CURL* curl, std::string_view url, std::optional<ProxyServer>& proxy, const char* what,
                    std::string_view routeHost) {
    proxy = ProcessProxy()->ForUrl(url, routeHost);
    if (!proxy) {
        // An empty proxy string makes libcurl connect directly and ignore any proxy variables in
        // the environment.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        return true;
    }
    if (!proxy->unusable.empty()) {
        LogError("%s, proxy from %s cannot be used: %s.", what, proxy->variable.c_str(),
                 proxy->unusable.c_str());
        return false;
    }
    const std::string address = proxy->Address();
    curl_easy_setopt(curl, CURLOPT_PROXY, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYTYPE, CurlProxyType(proxy->protocol));
    // https goes through a CONNECT tunnel, plain http as a request to the proxy, as the download
    // connections do it.
    curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 0L);
    // An empty no-proxy list lets no host bypass the proxy chosen above, whatever the environment
    // says.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    if (proxy->HasCredentials()) {
        // The SOCKS5 user name and password (the SOCKS4 user id) come from here as well.
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy->user.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
        if (!proxy->IsSocks()) {
            // Only HTTP proxies get Basic authentication; SOCKS credentials travel in the SOCKS
            // handshake instead.
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
        }
    }
    return true;
}

bool LogCurlProxyOutcome(CURL* curl, const std::optional<ProxyServer>& proxy, int code, const char* what) {
    if (!proxy) {
        return false;
    }
    if (proxy->IsSocks()) {
        // Every answer behind a SOCKS proxy is the origin's; the proxy's own refusals are its replies.
        long socksError = CURLPX_OK;
        // Stays CURLPX_OK unless libcurl recorded a SOCKS failure for this transfer.
        curl_easy_getinfo(curl, CURLINFO_PROXY_ERROR, &socksError);
        if (socksError == CURLPX_USER_REJECTED || socksError == CURLPX_NO_AUTH) {
            LogError("%s, proxy %s refused the credentials (%s).", what, proxy->Describe().c_str(),
                     socksError == CURLPX_NO_AUTH ? "no acceptable authentication" : "rejected");
            return true;
        }
        if (code != CURLE_OK) {
            LogError("%s, through proxy %s failed, code=[%d], socks=[%ld].", what, proxy->Describe().c_str(),
                     code, socksError);
        }
        return false;
    }
    long connectCode = 0;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // A nonzero CONNECT code means an https tunnel was opened, so the final status is checked with
    // that in mind; the CONNECT code itself is checked first as the proxy's own answer.
    const bool tunnel = connectCode != 0;
    long refusal = 0;
    if (IsProxyCredentialRefusal(connectCode, false)) {
        refusal = connectCode;
    } else if (IsProxyCredentialRefusal(status, tunnel)) {
        refusal = status;
    }
    if (refusal != 0) {
        LogError("%s, proxy %s refused the credentials (%ld).", what, proxy->Describe().c_str(), refusal);
        return true;
    }
    if (code != CURLE_OK) {
        LogError("%s, through proxy %s failed, code=[%d].", what, proxy->Describe().c_str(), code);
    }
    return false;
}
