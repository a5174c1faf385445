#include "download/download_http.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "download/download_url.h"
#include "download/host_resolver.h"
#include "foundation/base64.h"
#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "foundation/threads.h"
#include "net/http_response_parse.h"
#include "net/http_text.h"
#include "net/proxy_request.h"

namespace {

std::u16string Decimal64(std::int64_t value) {
    return Utf8ToWide(std::to_string(static_cast<long long>(value)));
}

// The answer's Content-Range and Content-Length (-1 parts for an absent one); false when one is there
// but not exactly a length, or is sent more than once with different values.
bool ReadAnswerLengths(std::u16string_view head, ContentRange& range, std::int64_t& length) {
    range = ContentRange{};
    length = -1;
    const std::vector<std::u16string> ranges = HeaderValues(head, u"content-range:");
    const std::vector<std::u16string> lengths = HeaderValues(head, u"content-length:");
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const auto read = ReadStrictContentRange(ranges[i]);
        if (!read || (i > 0 && ranges[i] != ranges[0])) {
            return false;
        }
        range = *read;
    }
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        const auto read = ReadContentLength(lengths[i]);
        if (!read || (i > 0 && *read != length)) {
            return false;
        }
        length = *read;
    }
    return true;
}

}  // namespace

CDownloadHttp::~CDownloadHttp() {
    Shutdown();
}

std::u16string CDownloadHttp::BuildRangeRequest(bool head, std::int64_t rangeStart, std::int64_t rangeEnd,
                                                bool http10) {
    std::u16string request = head ? u"HEAD " : u"GET ";
    request += target_.path;
    request += http10 ? u" HTTP/1.0\r\n" : u" HTTP/1.1\r\n";
    if (!userName_.empty()) {
        request += u"Authorization: Basic " + Base64OfAnsi(userName_ + u":" + password_) + u"\r\n";
    }
    request += u"Accept: */*\r\n";
    if (referer_.empty()) {
        referer_ = BaseOfUrl(url_);
    }
    request += u"Referer: " + referer_ + u"\r\n";
    request += u"User-Agent: " + userAgent_ + u"\r\n";
    request += u"Host: " + target_.host;
    const bool defaultPort = target_.DefaultPort();
    if (!defaultPort) {
        request += u":" + DecimalText(target_.port);
    }
    request += u"\r\n";
    request += u"Connection: Close\r\n";
    if (!cookie_.empty()) {
        request += u"Cookie: " + cookie_ + u"\r\n";
    }
    request += u"Range: bytes=" + Decimal64(rangeStart) + u"-";
    if (rangeEnd >= 0) {
        request += Decimal64(rangeEnd);
    }
    request += u"\r\n\r\n";
    return request;
}

bool CDownloadHttp::SendRequest(const std::u16string& request, std::u16string& head, char* body,
                                int& bodySize) {
    head.clear();
    const int bodyCapacity = body != nullptr ? std::max(0, bodySize) : 0;
    bodySize = 0;
    // A connection made for this attempt and not used yet carries the request; any other is replaced,
    // since every answer ends its connection.
    if (!(stream_.IsConnected() && fresh_)) {
        stream_.Close();
        if (!ConnectHost()) {
            LogError("http download, connect failed!");
            return false;
        }
    }
    fresh_ = false;
    // Through an HTTP proxy a plain http request names its origin in full; what the origin gets is the
    // same. A SOCKS tunnel carries it as it goes to the origin.
    const std::string bytes =
        proxy_ && !proxy_->IsSocks() && !target_.Tls()
            ? ProxyRequestForm(WideToAnsi(request), WideToAnsi(target_.Origin()), *proxy_)
            : WideToAnsi(request);
    if (!stream_.Send(bytes.data(), static_cast<int>(bytes.size()))) {
        LogError("http download, send failed!");
        return false;
    }
    std::string received;
    std::size_t headEnd = ReceiveHead(received, "http download");
    if (headEnd == std::string::npos) {
        return false;
    }
    headEnd += 4;
    // Only the head is text: the body that follows may hold any bytes.
    head = AnsiToWide(std::string_view(received).substr(0, headEnd));
    const std::size_t extra = std::min(received.size() - headEnd, static_cast<std::size_t>(bodyCapacity));
    if (extra > 0) {
        std::memcpy(body, received.data() + headEnd, extra);
    }
    bodySize = static_cast<int>(extra);
    return true;
}

bool CDownloadHttp::FollowRedirect(const std::u16string& head, bool resumeTest) {
    const std::u16string location = ReadRedirectLocation(head);
    referer_ = BaseOfUrl(url_);
    RedirectKind kind = RedirectKind::kRelative;
    const std::u16string target = location.empty() ? std::u16string() : ResolveRedirect(url_, location, kind);
    const std::string text = WideToAnsi(target);
    if (resumeTest) {
        LogInfo("resume, redirect url=[%s]", text.c_str());
    } else {
        LogInfo("redirect url=[%s]", text.c_str());
    }
    // Without a location there is nowhere to go: asking again would only get the same answer.
    ParsedUrl parsed;
    if (target.empty() || !ParseUrl(target, parsed)) {
        LogError("http download, parse response redirect failed!");
        return false;
    }
    if (!CountRedirect(target)) {
        return false;
    }
    url_ = target;
    if (kind == RedirectKind::kAbsolute && !resumeTest) {
        redirectedUrl_ = target;
        redirectedTarget_ = parsed;
    }
    target_ = std::move(parsed);
    return true;
}

bool CDownloadHttp::ParseResponse(const std::u16string& head, bool isHead, std::int64_t rangeStart,
                                  Next& next, bool& isError, bool& http10) {
    next = Next::kDone;
    isError = false;
    const int status = ReadStatusCode(head);
    if (status == 0) {
        LogError("http download, parse response code=[%d]", status);
        return false;
    }
    if (status >= 300 && status <= 399) {
        next = Next::kRedirect;
        return FollowRedirect(head, false);
    }
    ContentRange range;
    std::int64_t length = -1;
    const bool lengthsRead = ReadAnswerLengths(head, range, length);
    // An empty file has no byte to range over: "bytes 0-" of it is answered 416 with the size 0.
    const bool emptyFile = status == 416 && index_ == -1 && rangeStart == 0 && lengthsRead &&
                           range.first < 0 && range.total == 0;
    // An https package comes through a CONNECT tunnel, a plain one through the HTTP proxy's own answers;
    // behind a SOCKS proxy every answer is the origin's.
    if (proxy_ && IsProxyCredentialRefusal(status, target_.Tls() || proxy_->IsSocks())) {
        LogError("http download, proxy %s refused the credentials (%d).", proxy_->Describe().c_str(), status);
        proxyRefused_.store(true);
        return false;
    }
    if ((status < 200 || status > 299) && !emptyFile) {
        LogError("http download, response code=[%d].", status);
        return false;
    }
    if (HeaderValue(head, u"content-type:").find(u"error") != std::u16string::npos) {
        isError = true;
        LogWarn("http download, parse response, is error.");
        return false;
    }
    // A coded body (gzip and the like) is not the package's bytes: a server that compresses it on the fly
    // has to be asked elsewhere or again, never saved from.
    const std::u16string coding = AsciiLower(HeaderValue(head, u"content-encoding:"));
    if (!coding.empty() && coding != u"identity") {
        LogError("http download, content encoding=[%s] refused.", WideToAnsi(coding).c_str());
        return false;
    }
    if (HeaderValue(head, u"Transfer-Encoding:") == u"chunked") {
        // The chunk framing would land in the file; an HTTP/1.0 answer cannot be chunked, so a server
        // that still sends one is broken.
        if (http10) {
            LogError("http download, chunked answer to http1.0 request.");
            return false;
        }
        LogInfo("not support chunked, use http1.0 request.");
        http10 = true;
        next = Next::kHttp10;
        return true;
    }
    // A length that is no plain number (a sign, a blank, too many digits) would read as 0 or as "not
    // given": the file would count as empty, or be taken at whatever size arrives.
    if (!lengthsRead) {
        LogError("http download, unusable length! content-length=[%s], content-range=[%s].",
                 WideToAnsi(HeaderValue(head, u"content-length:")).c_str(),
                 WideToAnsi(HeaderValue(head, u"content-range:")).c_str());
        return false;
    }
    // The bytes are written where the request's range starts: an answer that starts elsewhere (a whole
    // file instead of a range, or another range) would put them at the wrong place.
    if (!isHead) {
        std::int64_t answered = 0;
        if (status == 206) {
            // A 206 without its Content-Range can only be trusted for a range that starts at 0.
            const bool bare = HeaderValue(head, u"content-range:").empty();
            answered = bare && rangeStart == 0 ? 0 : range.first;
        }
        if (answered != rangeStart) {
            LogError("http download, range not served! code=[%d], start=[%lld].", status,
                     static_cast<long long>(rangeStart));
            // The whole file instead of the range: the server has stopped serving ranges, and asking
            // again would only fetch it whole again.
            rangesRefused_.store(status != 206);
            return false;
        }
        // The answer must be of the file whose size the task planned with: bytes of another version,
        // longer or shorter, would make a file that is neither. Another address may still serve it; when
        // none does, the task's next attempt learns the new size and starts over.
        const std::int64_t expected = index_ >= 0 ? targetSize_.load() : -1;
        const std::int64_t answeredSize = status == 206 ? range.total : length;
        if (expected > 0 && answeredSize >= 0 && answeredSize != expected) {
            LogError("http download, file size changed! expected=[%lld], answered=[%lld].",
                     static_cast<long long>(expected), static_cast<long long>(answeredSize));
            return false;
        }
        answerLength_ = status == 206 && range.last >= 0 ? range.last - range.first + 1 : length;
        if (index_ >= 0 && !SameFileVersion(head)) {
            return false;
        }
    }
    if (index_ == -1) {
        // A 206 names the file's size in its Content-Range; its Content-Length counts only the part sent,
        // which a server may cut short of the range asked for.
        std::int64_t size =
            status == 206 && range.total >= 0 ? range.total : std::max<std::int64_t>(0, length);
        if (emptyFile) {
            size = 0;
        }
        // A size of 0 also stands for "not given"; only an answer that says so is of an empty file.
        emptyFile_.store(emptyFile || (size == 0 && (status == 206 ? range.total == 0 : length == 0)));
        targetSize_.store(size);
        LogInfo("http download, target file size=[%lld]", static_cast<long long>(size));
        fileName_ = FileNameOfUrl(target_.path);
        Notify(kEventFileName, 0, fileName_);
        Notify(kEventFileSize, size);
    }
    const std::u16string modified = HeaderValue(head, u"last-modified:");
    if (index_ == -1) {
        lastModifiedText_ = modified;
        entityTag_ = HeaderValue(head, u"etag:");
    }
    if (!modified.empty()) {
        const std::int64_t seconds = ReadHttpDate(modified);
        lastModified_.store(seconds);
        LogInfo("http download, package last-modified=[%lld].", static_cast<long long>(seconds));
    }
    return true;
}

bool CDownloadHttp::SameFileVersion(const std::u16string& head) const {
    // Bytes of two versions of the same size would make a file that is neither: another address, or
    // the same one after the file was replaced, may serve another version.
    const std::u16string modified = HeaderValue(head, u"last-modified:");
    const std::u16string tag = HeaderValue(head, u"etag:");
    if ((!expectedLastModified_.empty() && modified != expectedLastModified_) ||
        (!expectedEntityTag_.empty() && tag != expectedEntityTag_)) {
        LogError("http download, file version changed! last-modified=[%s], etag=[%s].",
                 WideToAnsi(modified).c_str(), WideToAnsi(tag).c_str());
        return false;
    }
    return true;
}

bool CDownloadHttp::RequestAndParse(bool head, char* body, int& bodySize) {
    const int bodyCapacity = bodySize;
    bool http10 = false;
    for (;;) {
        const std::int64_t will = willDownload_.load();
        std::int64_t rangeStart = 0;
        std::int64_t rangeEnd = -1;
        if (will > 0 && !single_.load()) {
            rangeStart = startPosition_.load() + downloaded_.load();
            rangeEnd = startPosition_.load() + will - 1;
        }
        std::u16string answer;
        int received = bodyCapacity;
        if (!SendRequest(BuildRangeRequest(head, rangeStart, rangeEnd, http10), answer, body, received)) {
            LogError("http download, send request failed!");
            return false;
        }
        Next next = Next::kDone;
        bool isError = false;
        if (!ParseResponse(answer, head, rangeStart, next, isError, http10)) {
            LogError("http download, parse response failed!");
            return false;
        }
        if (next == Next::kDone) {
            bodySize = received;
            return true;
        }
    }
}

bool CDownloadHttp::Download() {
    const std::int64_t will = willDownload_.load();
    LogInfo("http download: will_download=[%lld], downloaded=[%lld]", static_cast<long long>(will),
            static_cast<long long>(downloaded_.load()));
    if (will > 0 && downloaded_.load() >= will) {
        LogInfo("http download done.");
        return true;
    }
    if (!CDownloadBase::Download()) {
        return false;
    }
    // A request for the whole file gets it from its first byte again: what an earlier attempt wrote is
    // written over, not appended to.
    if ((will <= 0 || single_.load()) && downloaded_.load() > 0) {
        downloaded_.store(0);
    }
    char body[kReceiveBlock];
    int size = kReceiveBlock;
    if (!RequestAndParse(false, body, size)) {
        LogError("http download, request failed! size=[%d]", size);
        return false;
    }
    return ReceiveAndSave(body, size);
}

bool CDownloadHttp::CheckSupportResume() {
    if (supportsRanges_.load()) {
        return true;
    }
    for (;;) {
        std::u16string head;
        int none = 0;
        if (!SendRequest(BuildRangeRequest(false, 0, 1, false), head, nullptr, none)) {
            LogError("http download, check is support resume, send request failed!");
            return false;
        }
        const int status = ReadStatusCode(head);
        bool parsed = false;
        if (status >= 300 && status <= 399) {
            if (FollowRedirect(head, true)) {
                continue;
            }
        } else if (status >= 200 && status <= 299) {
            supportsRanges_.store(status == 206);
            parsed = true;
        } else if (status != 0) {
            LogError("resume, response code=[%d].", status);
        }
        if (!parsed) {
            LogError("http download, check is support resume, parse response failed!");
        }
        return parsed;
    }
}

bool CDownloadHttp::GetRemoteSiteInfo() {
    int none = 0;
    if (!RequestAndParse(false, nullptr, none)) {
        LogError("http download, get remote site info pro, get request failed!");
        return false;
    }
    if (targetSize_.load() != 0) {
        CheckSupportResume();
        return true;
    }
    LogInfo("http download, get remote site info pro, head request.");
    // The file is empty only when both answers say so: a GET that named no usable length is no empty file.
    const bool getSaidEmpty = emptyFile_.load();
    if (!RequestAndParse(true, nullptr, none)) {
        LogError("http download, get remote site info pro, head request failed!");
        return false;
    }
    emptyFile_.store(getSaidEmpty && emptyFile_.load());
    CheckSupportResume();
    return true;
}

bool CDownloadHttp::FetchSiteInfo() {
    // This connection reads only heads: a small window keeps the whole-file GET from pulling body bytes
    // that are thrown away.
    stream_.SetReceiveBufferLimit(kSiteReceiveBuffer);
    proxyRefused_.store(false);
    HostResolver& resolver = Resolver();
    // Through a proxy the host's addresses cannot be reached one by one: every connection asks the proxy
    // for the host by its name.
    const auto proxy =
        ProcessProxy()->For(WideToAnsi(target_.scheme), WideToAnsi(target_.host), target_.port);
    if (proxy) {
        LogInfo("get remote site info, through proxy %s: host=[%s] by name, no addresses resolved or probed.",
                proxy->Describe().c_str(), WideToAnsi(target_.host).c_str());
    } else if (!resolver.HasHostIps(url_)) {
        if (!resolver.InitHost(url_)) {
            LogError("get remote site info, init host failed!");
            Notify(kEventGetPackageInfoFailed, kHostInitFailed);
            return false;
        }
        std::string host;
        std::string addresses;
        if (resolver.GetHostIps(url_, host, addresses)) {
            Notify(kEventQueryDns, 0, {}, host + ":" + addresses);
        } else {
            LogError("get dns info failed!");
        }
    }
    // The redirects of all three tries count together: a server that redirects without end is asked
    // once, not once per try.
    ResetRedirects();
    bool learned = false;
    for (int attempt = 0;
         attempt < 3 && !learned && !stop_.IsSet() && !proxyRefused_.load() && !RedirectsEnded(); ++attempt) {
        LogInfo("get remote site info, try=[%d]", attempt);
        learned = GetRemoteSiteInfo();
    }
    const std::string address = WideToAnsi(stream_.GetAddressText());
    LogInfo("get remote site info, ip=[%s]", address.c_str());
    Notify(kEventCdnAddress, 0, {}, address);
    if (!learned) {
        Notify(kEventGetPackageInfoFailed, kRemoteSiteInfoFailed);
    }
    LogInfo("get remote site info, result=[%d]", learned ? 1 : 0);
    ReleaseAddress();
    stream_.Close();
    return learned;
}
