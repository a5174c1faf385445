#include "net/curl_proxy.h"

#include "foundation/log.h"

bool ApplyCurlProxy(CURL* curl, std::string_view url, std::optional<ProxyServer>& proxy, const char* what,
                    std::string_view routeHost) {
    proxy = ProcessProxy()->ForUrl(url, routeHost);
    if (!proxy) {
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
    curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    // https goes through a CONNECT tunnel, plain http as a request to the proxy, as the download
    // connections do it.
    curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 0L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    if (proxy->HasCredentials()) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy->user.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
    return true;
}

bool LogCurlProxyOutcome(CURL* curl, const std::optional<ProxyServer>& proxy, int code, const char* what) {
    if (!proxy) {
        return false;
    }
    long connectCode = 0;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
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
