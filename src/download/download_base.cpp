#include "download/download_base.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <new>

#include "download/download_url.h"
#include "download/host_resolver.h"
#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "foundation/threads.h"
#include "net/http_response_parse.h"
#include "net/http_text.h"
#include "net/proxy_request.h"
#include "net/redirect_limit.h"
#include "net/socks_handshake.h"

namespace {

using Clock = std::chrono::steady_clock;

// Opens an existing file, else creates it; never through a symbolic link, and a file that another
// connection creates at the same moment is opened rather than failed.
UniqueFd OpenOrCreate(const std::string& path) {
    for (int round = 0; round < 2; ++round) {
        UniqueFd existing(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        if (existing.valid() || errno != ENOENT) {
            return existing;
        }
        UniqueFd created = CreateExclusive(path, 0644, O_RDWR);
        if (created.valid() || errno != EEXIST) {
            return created;
        }
    }
    return UniqueFd();
}

}  // namespace

namespace {

// The connection's socket waits end as soon as the connection is asked to stop.
SocketWaits CancellableWaits(SocketWaits waits, const StopEvent& stop) {
    waits.cancelFd = stop.WakeFd();
    return waits;
}

}  // namespace

CDownloadBase::CDownloadBase(ConnectionTimings timings)
    : timings_(timings), stream_(CancellableWaits(timings.socket, stop_)) {}

CDownloadBase::~CDownloadBase() {
    Shutdown();
    ReleaseAddress();
    stream_.Close();
}

void CDownloadBase::Shutdown() {
    stop_.Set();
    if (!thread_.IsCurrent()) {
        thread_.Join();
    }
}

void CDownloadBase::Join() {
    if (!thread_.IsCurrent()) {
        thread_.Join();
    }
}

HostResolver& CDownloadBase::Resolver() const {
    return resolver_ != nullptr ? *resolver_ : HostResolver::Instance();
}

bool CDownloadBase::SetUrl(std::u16string_view url) {
    const std::u16string_view trimmed = TrimSpace(url);
    if (trimmed.empty()) {
        LogError("download url is Empty.");
        return false;
    }
    ParsedUrl parsed;
    if (!ParseUrl(trimmed, parsed)) {
        return false;
    }
    SetTarget(trimmed, std::move(parsed));
    return true;
}

void CDownloadBase::SetTarget(std::u16string_view url, ParsedUrl target) {
    url_ = std::u16string(TrimSpace(url));
    target_ = std::move(target);
}

void CDownloadBase::SetReferer(std::u16string_view referer) {
    if (!HasControlCharacter(referer)) {
        referer_ = referer;
    }
}

void CDownloadBase::SetCookie(std::u16string_view cookie) {
    if (!HasControlCharacter(cookie)) {
        cookie_ = cookie;
    }
}

void CDownloadBase::SetUserAgent(std::u16string_view userAgent) {
    if (!HasControlCharacter(userAgent)) {
        userAgent_ = userAgent;
    }
}

void CDownloadBase::SetUserName(std::u16string_view userName) {
    if (!HasControlCharacter(userName)) {
        userName_ = userName;
    }
}

void CDownloadBase::SetPassword(std::u16string_view password) {
    if (!HasControlCharacter(password)) {
        password_ = password;
    }
}

void CDownloadBase::SetProgressCallback(DownloadProgressCallback callback, void* userData) {
    progress_ = callback;
    progressData_ = userData;
}

void CDownloadBase::SetFileValidators(std::u16string lastModified, std::u16string entityTag) {
    expectedLastModified_ = std::move(lastModified);
    expectedEntityTag_ = std::move(entityTag);
}

void CDownloadBase::SetWillDownload(std::int64_t willDownload) {
    willDownload_.store(willDownload);
    Notify(kEventWillDownload, willDownload);
}

void CDownloadBase::Notify(int code, std::int64_t value, std::u16string_view name, std::string_view text) {
    if (owner_ == nullptr) {
        return;
    }
    ConnectionEvent event;
    event.index = index_;
    event.taskId = taskId_;
    event.code = code;
    event.value = value;
    event.name = name;
    event.text = text;
    owner_->OnConnectionEvent(event);
}

void CDownloadBase::ReleaseAddress() {
    if (acquiredAddress_ != 0) {
        Resolver().ReleaseIp(acquiredHost_, acquiredAddress_);
    }
    acquiredAddress_ = 0;
    acquiredHost_.clear();
}

std::size_t CDownloadBase::ReceiveHead(std::string& received, const char* what) {
    std::size_t headEnd = std::string::npos;
    const auto deadline = std::chrono::steady_clock::now() + timings_.headDeadline;
    while (headEnd == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) {
            LogError("%s, answer head too slow! size=[%d]", what, static_cast<int>(received.size()));
            return std::string::npos;
        }
        const std::size_t before = received.size();
        received.resize(before + kReceiveBlock);
        const int count = stream_.Receive(received.data() + before, kReceiveBlock);
        received.resize(before + static_cast<std::size_t>(std::max(count, 0)));
        if (count < 1) {
            LogError("%s, receive failed! size=[%d]", what, count);
            return std::string::npos;
        }
        // The end marker may straddle two receives.
        headEnd = received.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
        if (headEnd == std::string::npos && received.size() > kMaxHeadBytes) {
            LogError("%s, receive failed! size=[%d]", what, static_cast<int>(received.size()));
            return std::string::npos;
        }
    }
    return headEnd;
}

bool CDownloadBase::ConnectThroughProxy() {
    ReleaseAddress();
    const ProxyServer& proxy = *proxy_;
    if (!proxy.unusable.empty()) {
        LogError("download, proxy from %s cannot be used: %s.", proxy.variable.c_str(),
                 proxy.unusable.c_str());
        proxyRefused_.store(true);
        return false;
    }
    if (!stream_.Connect(Utf8ToWide(proxy.host), proxy.port)) {
        LogError("download, proxy %s cannot be reached.", proxy.Describe().c_str());
        return false;
    }
    const std::string host = WideToAnsi(target_.host);
    if (proxy.IsSocks()) {
        const SocksTransport transport{
            [this](const char* data, int length) { return stream_.Send(data, length); },
            [this](char* buffer, int size) { return stream_.Receive(buffer, size); }};
        const SocksOutcome outcome = OpenSocksTunnel(transport, proxy, host, target_.port,
                                                     Clock::now() + timings_.headDeadline, "download");
        if (outcome != SocksOutcome::kConnected) {
            stream_.Close();
            proxyRefused_.store(outcome == SocksOutcome::kCredentialsRefused);
            return false;
        }
        // Inside the tunnel TLS to the origin, its certificate checked against the origin's name.
        return !target_.Tls() || stream_.StartTls(host);
    }
    if (!target_.Tls()) {
        return true;
    }
    const std::string request = ProxyConnectRequest(host, target_.port, proxy);
    std::string answer;
    if (!stream_.Send(request.data(), static_cast<int>(request.size()))) {
        LogError("download, proxy %s, send connect failed!", proxy.Describe().c_str());
        stream_.Close();
        return false;
    }
    const std::size_t headEnd = ReceiveHead(answer, "proxy connect");
    if (headEnd == std::string::npos) {
        stream_.Close();
        return false;
    }
    const int status = ReadStatusCode(AnsiToWide(std::string_view(answer).substr(0, headEnd + 4)));
    if (status >= 200 && status <= 299) {
        // The origin speaks only after the TLS hello: bytes after the proxy's answer are no tunnel.
        if (answer.size() == headEnd + 4) {
            return stream_.StartTls(host);
        }
        LogError("download, proxy %s sent bytes after its answer to CONNECT.", proxy.Describe().c_str());
        stream_.Close();
        return false;
    }
    stream_.Close();
    // An answer to CONNECT is the proxy's own.
    if (IsProxyCredentialRefusal(status, false)) {
        LogError("download, proxy %s refused the credentials (%d).", proxy.Describe().c_str(), status);
        proxyRefused_.store(true);
        return false;
    }
    LogError("download, proxy %s refused the tunnel to %s:%d, code=[%d].", proxy.Describe().c_str(),
             host.c_str(), static_cast<int>(target_.port), status);
    return false;
}

bool CDownloadBase::ConnectHost() {
    if (target_.host.empty() || stop_.IsSet()) {
        return false;
    }
    proxy_ = ProcessProxy()->For(WideToAnsi(target_.scheme), WideToAnsi(target_.host), target_.port);
    if (proxy_) {
        fresh_ = ConnectThroughProxy();
        return fresh_;
    }
    // The new address is taken before the old one is given back, so that a connection that failed on an
    // address tries another one first.
    const std::uint32_t address = Resolver().AcquireIp(target_.host);
    ReleaseAddress();
    bool connected = false;
    if (address != 0) {
        acquiredAddress_ = address;
        acquiredHost_ = target_.host;
        connected = stream_.ConnectAddress(address, target_.port);
    } else {
        connected = stream_.Connect(target_.host, target_.port);
    }
    if (connected && target_.Tls()) {
        connected = stream_.StartTls(WideToAnsi(target_.host));
    }
    fresh_ = connected;
    return connected;
}

bool CDownloadBase::Start(std::int64_t startPosition, std::int64_t willDownload, std::int64_t downloaded) {
    LogInfo("download: start_pos=[%lld], will_download=[%lld], downloaed=[%lld]",
            static_cast<long long>(startPosition), static_cast<long long>(willDownload),
            static_cast<long long>(downloaded));
    if (willDownload == 0) {
        result_.store(true);
        return true;
    }
    if (thread_.IsCurrent() || running_.load()) {
        LogError("create download thread failed!");
        return false;
    }
    thread_.Join();  // the last run has ended; only its thread is left to collect
    const std::int64_t target = targetSize_.load();
    if (target > 0 && willDownload > target) {
        willDownload = target;
    }
    startPosition_.store(startPosition);
    willDownload_.store(willDownload);
    Notify(kEventWillDownload, willDownload);
    downloaded_.store(downloaded);
    buffered_.store(0);
    rangesRefused_.store(false);
    proxyRefused_.store(false);
    ResetRedirects();
    result_.store(false);
    running_.store(true);
    if (!thread_.Start(kThreadStack, [this] { RunThread(); })) {
        running_.store(false);
        LogError("create download thread failed!");
        return false;
    }
    LogInfo("create download thread success.");
    return true;
}

void CDownloadBase::RunThread() {
    LogInfo("run download thread.");
    if (lowPriority_.load() && !LowerCurrentThreadPriority(kLowPrioritySteps)) {
        LogWarn("lower thread priority failed, error=[%d].", errno);
    }
    bool finished = false;
    if (!stop_.WaitFor(timings_.startDelay)) {
        for (int retry = 0; retry < timings_.attempts; ++retry) {
            LogInfo("download, retry=[%d]", retry);
            if (Download()) {
                finished = true;
                break;
            }
            LogError("download, retry=[%d] failed!", retry);
            if (progress_ != nullptr) {
                progress_(index_, 0, 0, progressData_);
            }
            if (rangesRefused_.load() || proxyRefused_.load() || RedirectsEnded() ||
                stop_.WaitFor(timings_.retryDelay)) {
                break;
            }
        }
    }
    LogInfo("download result=[%d]", finished ? 1 : 0);
    ReleaseAddress();
    stream_.Close();
    file_.reset();
    result_.store(finished);
    running_.store(false);
    if (owner_ != nullptr) {
        owner_->OnConnectionEnded(index_, finished);
    }
}

void CDownloadBase::ResetRedirects() {
    redirectLoop_.store(false);
    redirectsSpent_.store(false);
    redirectsFollowed_ = 0;
    askedUrls_.clear();
}

bool CDownloadBase::CountRedirect(const std::u16string& target) {
    if (std::find(askedUrls_.begin(), askedUrls_.end(), url_) == askedUrls_.end()) {
        askedUrls_.push_back(url_);
    }
    if (std::find(askedUrls_.begin(), askedUrls_.end(), target) != askedUrls_.end()) {
        LogError("http download, redirect loop, url=[%s] was asked before.", WideToAnsi(target).c_str());
        redirectLoop_.store(true);
        return false;
    }
    if (++redirectsFollowed_ > kMaxRedirects) {
        LogError("http download, too many redirects, max=[%d].", kMaxRedirects);
        redirectsSpent_.store(true);
        return false;
    }
    askedUrls_.push_back(target);
    return true;
}

bool CDownloadBase::GetRemoteSiteInfo() {
    return true;
}

bool CDownloadBase::PrepareFile() {
    if (savePath_.empty()) {
        return false;
    }
    file_ = OpenOrCreate(WideToUtf8(savePath_));
    return file_.valid();
}

bool CDownloadBase::Download() {
    if (!PrepareFile()) {
        LogError("download, prepare file failed!");
        return false;
    }
    if (!(stream_.IsConnected() && fresh_) && !ConnectHost()) {
        LogError("download, connect failed!");
        return false;
    }
    return true;
}

std::int64_t CDownloadBase::WriteData(const char* data, std::int64_t count) {
    std::int64_t done = downloaded_.load();
    const std::int64_t offset = startPosition_.load() + done;
    if (count > 0 && !WriteAllAt(file_.get(), std::string_view(data, static_cast<std::size_t>(count)),
                                 static_cast<off_t>(offset))) {
        return -1;
    }
    done += count;
    downloaded_.store(done);
    if (progress_ != nullptr) {
        progress_(index_, done, count, progressData_);
    }
    return done;
}

bool CDownloadBase::ReceiveAndSave(const char* first, int firstCount) {
    // Never past the range's end, which the owner may move closer while this runs: the bytes beyond it
    // belong to another connection now.
    auto wanted = [this](std::int64_t count) {
        const std::int64_t will = willDownload_.load();
        return will > 0 ? std::max<std::int64_t>(0, std::min(count, will - downloaded_.load())) : count;
    };
    bool wroteAny = false;
    if (firstCount > 0) {
        const std::int64_t count = wanted(firstCount);
        if (count > 0 && WriteData(first, count) < 0) {
            LogInfo("save first data to file failed!");
            return false;
        }
        wroteAny = count > 0;
    }
    const std::unique_ptr<char[]> save(new (std::nothrow) char[kSaveBufferSize]);
    if (!save) {
        LogWarn("new temp save buf failed!");
        return false;
    }
    const std::string address = WideToAnsi(stream_.GetAddressText());
    LogInfo("receive data from ip=[%s]", address.c_str());
    Notify(kEventCdnAddress, 0, {}, address);

    auto windowStart = Clock::now();
    auto lastWrite = windowStart;
    std::int64_t windowBytes = 0;
    int filled = 0;
    bool peerClosed = false;
    bool flush = true;  // whether what is still buffered at the end gets written
    for (;;) {
        const std::int64_t will = willDownload_.load();
        const std::int64_t done = downloaded_.load();
        if (will > 0 && done + filled >= will) {
            LogInfo("received=[%lld], willdownload=[%lld], download finished.",
                    static_cast<long long>(done + filled), static_cast<long long>(will));
            break;
        }
        if (stop_.IsSet()) {
            LogWarn("event, download finished.");
            break;
        }
        std::int64_t room = kSaveBufferSize - filled;
        if (will > 0) {
            room = std::min(room, will - done - filled);
        }
        const int received = stream_.Receive(save.get() + filled, static_cast<int>(room));
        if (received <= 0) {
            LogWarn("receive size=[%d], download finished.", received);
            peerClosed = received == 0;
            break;
        }
        filled += received;
        const auto now = Clock::now();
        // At low rates the buffer would hold many seconds of data that a killed process loses; what
        // arrived more than a flush interval ago goes to the file, so the next saved records count it.
        if (filled >= kSaveThreshold || now - lastWrite >= timings_.flushInterval) {
            lastWrite = now;
            const std::int64_t count = wanted(filled);
            if (WriteData(save.get(), count) < 0) {
                LogInfo("save data to file failed!");
                filled = 0;
                flush = false;
                break;
            }
            wroteAny = wroteAny || count > 0;
            filled = 0;
        }
        buffered_.store(filled);
        Notify(kEventBuffered, filled);

        windowBytes += received;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - windowStart);
        if (elapsed >= timings_.bandwidthWindow) {
            const long rate =
                static_cast<long>(windowBytes * 1000 / std::max<std::int64_t>(1, elapsed.count()));
            windowStart = now;
            windowBytes = 0;
            if (rate <= timings_.slowBytesPerSecond) {
                LogWarn("download band=[%ld]", rate);
                stream_.Close();
                flush = false;
                break;
            }
        }
    }
    if (flush && filled > 0) {
        const std::int64_t count = wanted(filled);
        if (count > 0 && WriteData(save.get(), count) < 0) {
            LogInfo("save data to file failed!");
        } else {
            wroteAny = wroteAny || count > 0;
        }
    }
    // Nothing is held back any more: the owner's count of the range's remaining bytes must not keep
    // counting bytes that were dropped.
    buffered_.store(0);
    stream_.Close();
    const std::int64_t will = willDownload_.load();
    // An open-ended range is complete only when the server ended it, after all the bytes its answer
    // announced; a time-out, a stop or an early close is a cut.
    const bool result =
        will > 0 ? downloaded_.load() >= will
                 : (wroteAny && peerClosed && (answerLength_ < 0 || downloaded_.load() == answerLength_));
    // An address that failed the attempt stays counted until the next connection has taken another one,
    // so that the retry goes elsewhere when the host has more.
    if (result) {
        ReleaseAddress();
    }
    LogInfo("receive data and save to file result=[%d]", result ? 1 : 0);
    return result;
}
