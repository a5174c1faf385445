#include "net/simple_http_client.h"

#include <chrono>
#include <climits>
#include <utility>
#include <vector>

#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "foundation/threads.h"
#include "net/http_response_parse.h"
#include "net/http_text.h"
#include "net/proxy_request.h"
#include "net/redirect_limit.h"
#include "net/socks_handshake.h"

namespace {

// The whole exchange with a SOCKS proxy before the request goes out; each call has the socket's bound too.
constexpr std::chrono::seconds kSocksDeadline{30};

}  // namespace

CSimpleHttpClient::CSimpleHttpClient(SocketWaits waits) : socket_(waits) {}

int CSimpleHttpClient::PostRequest(std::u16string_view url, std::u16string_view contentType,
                                   const char16_t* body) {
    if (!SetTarget(url)) {
        return -1;
    }
    for (int redirects = 0;; ++redirects) {
        const std::u16string request = BuildRequest(u"post", contentType, body);
        std::u16string response;
        int noBody = 0;
        if (!Exchange(request, response, nullptr, noBody)) {
            return -1;
        }
        bool redirect = false;
        if (!HandleResponse(response, redirect)) {
            return -1;
        }
        if (!redirect) {
            return 0;
        }
        if (redirects == kMaxRedirects) {
            LogError("http request, too many redirects, max=[%d].", kMaxRedirects);
            return -1;
        }
    }
}

bool CSimpleHttpClient::SetTarget(std::u16string_view url) {
    // The URL as passed becomes the Referer; a line break in it, even one that decoding would cut
    // away, would add header lines of its own.
    const std::u16string_view passed = TrimSpace(url);
    if (HasControlCharacter(passed)) {
        return false;
    }
    const auto decoded = PercentDecodeUrl(passed);
    if (!decoded) {
        return false;
    }
    currentUrl_ = std::u16string(passed);
    referer_.clear();
    return ParseUrl(*decoded);
}

bool CSimpleHttpClient::ParseUrl(std::u16string_view url) {
    if (url.empty()) {
        return false;
    }
    ParsedUrl parsed;
    const bool read = ::ParseUrl(url, parsed);
    host_ = std::move(parsed.host);
    path_ = std::move(parsed.path);
    port_ = parsed.port;
    // The client speaks plain HTTP only.
    return read && parsed.scheme == u"http";
}

std::u16string CSimpleHttpClient::BuildRequest(std::u16string_view method, std::u16string_view contentType,
                                               const char16_t* body) {
    const bool post = method == u"post";
    std::u16string request;
    if (method == u"get") {
        request += u"GET ";
    } else if (post) {
        request += u"POST ";
    }
    request += path_;
    request += u" HTTP/1.1\r\n";
    request += u"Accept: */*\r\n";
    if (referer_.empty()) {
        referer_ = GetBaseUrl();
    }
    request += u"Referer: " + referer_ + u"\r\n";
    request += u"User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)\r\n";
    request += u"Host: " + host_;
    if (port_ != 80) {
        request += u":" + DecimalText(port_);
    }
    request += u"\r\n";
    if (post) {
        const std::u16string_view bodyText =
            body != nullptr ? std::u16string_view(body) : std::u16string_view();
        // The length counts the bytes as they go out: the body in the narrow encoding.
        request += u"Content-Type: ";
        request += contentType;
        request += u"\r\n";
        request +=
            u"Content-Length: " + DecimalText(static_cast<unsigned>(WideToAnsi(bodyText).size())) + u"\r\n";
        request += u"Connection: Close\r\n\r\n";
        request += bodyText;
    } else {
        request += u"Connection: Close\r\n\r\n";
    }
    return request;
}

bool CSimpleHttpClient::Exchange(std::u16string_view request, std::u16string& response, char* body,
                                 int& bodySize) {
    response.clear();
    // Through a proxy the request names its origin in full and carries the proxy's credentials; what
    // the origin gets is the same as without.
    const auto proxy = ProcessProxy()->For("http", WideToAnsi(host_), port_);
    if (proxy && !proxy->unusable.empty()) {
        LogError("http request, proxy from %s cannot be used: %s.", proxy->variable.c_str(),
                 proxy->unusable.c_str());
        return false;
    }
    if (proxy && !socket_.Connect(Utf8ToWide(proxy->host), proxy->port)) {
        LogError("http request, proxy %s cannot be reached.", proxy->Describe().c_str());
        return false;
    }
    if (!proxy && !socket_.Connect(host_, port_)) {
        return false;
    }
    // A SOCKS proxy is a tunnel: the request goes through it as it goes to the origin.
    const bool httpProxy = proxy && !proxy->IsSocks();
    if (proxy && proxy->IsSocks()) {
        const SocksTransport transport{
            [this](const char* data, int length) { return socket_.Send(data, length); },
            [this](char* buffer, int size) { return socket_.Receive(buffer, size); }};
        if (OpenSocksTunnel(transport, *proxy, WideToAnsi(host_), port_,
                            std::chrono::steady_clock::now() + kSocksDeadline,
                            "http request") != SocksOutcome::kConnected) {
            socket_.Close();
            return false;
        }
    }
    const std::string origin =
        "http://" + WideToAnsi(host_) + (port_ != 80 ? ":" + std::to_string(port_) : "");
    const std::string bytes =
        httpProxy ? ProxyRequestForm(WideToAnsi(request), origin, *proxy) : WideToAnsi(request);
    if (bytes.size() > static_cast<std::size_t>(INT_MAX) ||
        !socket_.Send(bytes.data(), static_cast<int>(bytes.size()))) {
        LogError("http request send failed!");
        socket_.Close();
        return false;
    }
    std::vector<char> received(kReceiveBufferSize, 0);
    std::size_t filled = 0;
    for (;;) {
        // Once the buffer is full the next call is offered no room: it returns 0 as soon as the server
        // sends more or closes, which ends the answer there.
        const int count =
            socket_.Receive(received.data() + filled, static_cast<int>(received.size() - filled));
        if (count == 0) {
            break;
        }
        if (count < 0) {
            LogInfo("http request receive failed!");
            if (proxy) {
                // A proxy that refuses the request may reset the connection before its answer is read.
                LogError("http request, through proxy %s failed.", proxy->Describe().c_str());
            }
            socket_.Close();
            return false;
        }
        filled += static_cast<std::size_t>(count);
    }
    const bool wantsBody = body != nullptr && bodySize > 0;
    ReceivedResponse split = SplitReceivedResponse(received.data(), filled, wantsBody ? body : nullptr,
                                                   wantsBody ? static_cast<std::size_t>(bodySize) : 0);
    response = std::move(split.text);
    // The client speaks plain http only: no tunnel stands between it and an HTTP proxy.
    const int status = ReadStatusCode(response);
    const bool refused = httpProxy && IsProxyCredentialRefusal(status, false);
    if (refused) {
        LogError("http request, proxy %s refused the credentials (%d).", proxy->Describe().c_str(), status);
    }
    if (wantsBody) {
        // The proxy's own page is no answer of the origin's.
        bodySize = refused ? 0 : static_cast<int>(split.bodyCopied);
    }
    return true;
}

bool CSimpleHttpClient::HandleResponse(std::u16string_view response, bool& redirect) {
    redirect = false;
    const int status = ReadStatusCode(response);
    if (status >= 200 && status <= 299) {
        return true;
    }
    if (status < 300 || status > 399) {
        return false;
    }
    redirect = true;
    std::u16string location = ReadRedirectLocation(response);
    // Nothing to follow; asking the same target again would only repeat the answer.
    if (location.empty() || HasControlCharacter(location)) {
        return false;
    }
    referer_ = GetBaseUrl();

    if (location.find(kSchemeSeparator) != std::u16string::npos) {
        // The new target is the base of any later relative redirect.
        currentUrl_ = location;
        return ParseUrl(location);
    }
    ReplaceAll(location, u"\\", u"/");
    if (location.front() == u'/') {
        path_ = location;
        currentUrl_ = u"http://" + host_ + (port_ != 80 ? u":" + DecimalText(port_) : u"") + location;
        return true;
    }
    currentUrl_ = ResolveRelativeUrl(currentUrl_, std::move(location));
    return ParseUrl(currentUrl_);
}

std::u16string CSimpleHttpClient::GetBaseUrl() const {
    std::u16string base = currentUrl_;
    const auto query = base.find(u'?', 1);
    if (query != std::u16string::npos) {
        base.resize(query);
    }
    const auto last = base.rfind(u'/');
    return last == std::u16string::npos ? std::u16string() : base.substr(0, last);
}
