#include "download/download_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "download/download_http.h"
#include "download/download_url.h"
#include "download/front_hasher.h"
#include "download/host_resolver.h"
#include "download/resume_file.h"
#include "download/resume_identity.h"
#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "foundation/threads.h"
#include "net/http_response_parse.h"
#include "platform/system_queries.h"

namespace {

// The main thread looks at the connections, and the keeper starts the writes of what has arrived, at
// least this often.
constexpr std::chrono::milliseconds kLookInterval{50};

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The first three numbers of a dotted version; false when it has fewer.
bool VersionNumbers(std::u16string_view text, long long (&numbers)[3]) {
    int found = 0;
    std::size_t at = 0;
    while (found < 3 && at <= text.size()) {
        const std::size_t dot = std::min(text.find(u'.', at), text.size());
        const std::u16string_view part = text.substr(at, dot - at);
        if (part.empty() || part.size() > 9) {
            return false;
        }
        long long value = 0;
        for (const char16_t c : part) {
            if (c < u'0' || c > u'9') {
                return false;
            }
            value = value * 10 + (c - u'0');
        }
        numbers[found++] = value;
        at = dot + 1;
    }
    return found == 3;
}

}  // namespace

CDownloadManager::CDownloadManager(DownloadManagerTimings timings)
    : timings_(timings), cancel_(std::make_shared<StopEvent>()) {}

CDownloadManager::~CDownloadManager() {
    StopDownload();
    mainThread_.Join();
}

void CDownloadManager::SetObserver(IObserver* observer) {
    const std::unique_lock<std::shared_mutex> guard(notifyLock_);
    observer_ = observer;
}

void CDownloadManager::SetNotifyEnabled(bool enabled) {
    const std::unique_lock<std::shared_mutex> guard(notifyLock_);
    notifyEnabled_ = enabled;
}

void CDownloadManager::SetCheckMd5(bool check) {
    checkMd5_ = check;
}

void CDownloadManager::SetMd5List(std::u16string list) {
    md5List_ = std::move(list);
}

void CDownloadManager::SetExpectedVersion(std::u16string version) {
    expectedVersion_ = std::move(version);
}

void CDownloadManager::SetHostResolver(HostResolver& resolver) {
    resolver_ = &resolver;
}

bool CDownloadManager::HasCancelEvent() const {
    const std::lock_guard<std::mutex> guard(cancelLock_);
    return cancel_ != nullptr;
}

void CDownloadManager::CreateCancelEvent() {
    const std::lock_guard<std::mutex> guard(cancelLock_);
    if (!cancel_) {
        cancel_ = std::make_shared<StopEvent>();
    }
}

std::int64_t CDownloadManager::NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - epoch_)
        .count();
}

std::string CDownloadManager::TempPathUtf8() const {
    const std::lock_guard<std::mutex> guard(pathLock_);
    return WideToUtf8(tempPath_);
}

std::string CDownloadManager::TargetPathUtf8() const {
    const std::lock_guard<std::mutex> guard(pathLock_);
    return WideToUtf8(targetPath_);
}

std::u16string CDownloadManager::GetTempPath() const {
    const std::lock_guard<std::mutex> guard(pathLock_);
    return tempPath_;
}

bool CDownloadManager::IsFinished() const {
    return finished_.load();
}

CDownloadManager::Progress CDownloadManager::GetProgress() const {
    Progress progress;
    progress.targetSize = targetSize_.load();
    progress.downloaded = DownloadedTotal(true);
    progress.processBytes = processBytes_.load();
    progress.elapsedMs = NowMs() - startTickMs_.load();
    return progress;
}

// ---- Events --------------------------------------------------------------------------------------------

void CDownloadManager::Send(const DownloadEventRecord& record) {
    const std::shared_lock<std::shared_mutex> guard(notifyLock_);
    if (notifyEnabled_ && !silenced_ && observer_ != nullptr) {
        observer_->OnEvent(record, 0);
    }
}

void CDownloadManager::Notify(int index, int type, std::int64_t value, std::int32_t param1,
                              std::int32_t param2, std::string text) {
    DownloadEventRecord record;
    record.index = index;
    record.taskId = taskId_.load();
    record.type = type;
    record.value = value;
    record.param1 = param1;
    record.param2 = param2;
    record.text = std::move(text);
    Send(record);
}

void CDownloadManager::OnConnectionEvent(const ConnectionEvent& event) {
    if (event.code == kEventFileSize && event.index < 0) {
        targetSize_.store(event.value);
    }
    DownloadEventRecord record;
    record.index = event.index;
    record.taskId = taskId_.load();
    record.type = event.code;
    record.value = event.value;
    record.name = std::u16string(event.name);
    record.text = std::string(event.text);
    Send(record);
}

void CDownloadManager::OnConnectionEnded(int index, bool /*result*/) {
    {
        const std::lock_guard<std::mutex> guard(endedLock_);
        endedQueue_.push_back(index);
    }
    endedChanged_.notify_all();
    // A piece that ends may move the complete front by a whole round of pieces.
    frontHash_.Wake();
}

void CDownloadManager::OnWritten(int index, std::int64_t downloaded, std::int64_t written, void* userData) {
    auto* self = static_cast<CDownloadManager*>(userData);
    self->processBytes_.fetch_add(written);
    self->Notify(index, kEventDataWritten, downloaded);
    self->SendProgressMaybe();
}

void CDownloadManager::SendProgressMaybe() {
    const std::int64_t size = targetSize_.load();
    if (size <= 0) {
        return;
    }
    const std::int64_t now = NowMs();
    std::int64_t last = lastProgressMs_.load();
    if (now - last < timings_.progressInterval.count() ||
        !lastProgressMs_.compare_exchange_strong(last, now)) {
        return;
    }
    DownloadEventRecord record;
    record.index = -1;
    record.taskId = taskId_.load();
    record.type = kEventProgress;
    record.progress.taskId = record.taskId;
    record.progress.total = size;
    record.progress.downloaded = DownloadedTotal(false);
    const std::int64_t elapsed = now - startTickMs_.load();
    // Whole bytes per millisecond first: the speed moves in steps of 1,000 bytes per second.
    record.progress.speed =
        elapsed > 0 ? static_cast<std::uint32_t>(processBytes_.load() / elapsed * 1000) : 0;
    Send(record);
}

// ---- Progress counts -----------------------------------------------------------------------------------

std::int64_t CDownloadManager::DownloadedTotal(bool withBuffered) const {
    const std::int64_t size = targetSize_.load();
    if (finished_.load()) {
        return size;
    }
    if (size <= 0) {
        return -1;
    }
    const std::optional<std::int64_t> remaining = slots_.Remaining(size, withBuffered);
    if (!remaining) {
        return lastTotal_.load();
    }
    return std::max<std::int64_t>(0, size - *remaining);
}

std::int64_t CDownloadManager::CompleteFront() const {
    const SlotTable::Snapshot snapshot = slots_.TakeSnapshot();
    return std::min(FilledFront(snapshot.segments, targetSize_.load()), snapshot.unassignedFrom);
}

// ---- StartTask and StopDownload ------------------------------------------------------------------------

bool CDownloadManager::StartTask(std::u16string_view url, std::u16string_view saveFolder,
                                 std::u16string_view fileName, int taskId, bool forceFresh) {
    taskId_.store(taskId);
    Notify(-1, kEventPrepareDownload);
    auto fail = [this](int code) {
        Notify(-1, kEventFinished, code);
        return false;
    };
    std::shared_ptr<StopEvent> cancel;
    {
        const std::lock_guard<std::mutex> guard(cancelLock_);
        cancel = cancel_;
    }
    if (!cancel) {
        LogError("end event is invalid.");
        return fail(kResultNoCancelEvent);
    }
    if (saveFolder.empty()) {
        LogError("save file path is empty.");
        return fail(kResultNoSaveFolder);
    }
    if (taskId < 1) {
        LogError("pid=[%d] error.", taskId);
        return fail(kResultBadTaskId);
    }
    if (url.empty()) {
        LogError("download url is empty.");
        return fail(kResultNoUrl);
    }
    {
        const std::lock_guard<std::mutex> guard(mainLock_);
        if (mainRunning_) {
            LogError("create download main thread failed!");
            return fail(kResultNoMainThread);
        }
    }
    mainThread_.Join();  // an earlier run that has ended

    saveFolder_ = std::u16string(saveFolder);
    if (saveFolder_.back() != u'/') {
        saveFolder_.push_back(u'/');
    }
    fileName_ = std::u16string(fileName);
    forceFresh_ = forceFresh;
    const auto decoded = PercentDecodeUrl(url);
    ParsedUrl parsed;
    if (!decoded || !ParseUrl(*decoded, parsed)) {
        LogError("parse url diy failed!");
        return fail(kResultBadUrl);
    }
    // What can never be fetched or saved fails now, not after every attempt has failed.
    if (parsed.scheme != u"http" && !parsed.Tls()) {
        LogError("download url scheme=[%s] is not http or https.", WideToAnsi(parsed.scheme).c_str());
        return fail(kResultBadUrl);
    }
    const std::u16string name = fileName_.empty() ? FileNameOfUrl(parsed.path) : fileName_;
    if (!UsableFileName(name)) {
        LogError("no usable file name=[%s].", WideToAnsi(name).c_str());
        return fail(kResultBadUrl);
    }
    url_ = *decoded;
    parsedUrl_ = std::move(parsed);
    LogInfo("download url=[%s].", WideToAnsi(url_).c_str());

    auto site = std::make_unique<CDownloadHttp>(timings_.connection);
    site->SetTaskId(taskId);
    site->SetIndex(-1);
    site->SetOwner(this);
    site->SetUserName(u"");
    site->SetPassword(u"");
    if (resolver_ != nullptr) {
        site->SetHostResolver(*resolver_);
    }
    site->SetTarget(url_, parsedUrl_);
    {
        const std::lock_guard<std::mutex> guard(cancelLock_);
        site_ = std::move(site);
    }
    {
        const std::unique_lock<std::shared_mutex> guard(notifyLock_);
        silenced_ = false;
    }
    finished_.store(false);
    LogInfo("create download main thread.");
    {
        const std::lock_guard<std::mutex> guard(mainLock_);
        mainRunning_ = true;
    }
    if (!mainThread_.Start(kMainThreadStack, [this, cancel] { MainThread(cancel); })) {
        {
            const std::lock_guard<std::mutex> guard(mainLock_);
            mainRunning_ = false;
        }
        LogError("create download main thread failed!");
        return fail(kResultNoMainThread);
    }
    return true;
}

void CDownloadManager::StopDownload() {
    std::shared_ptr<StopEvent> cancel;
    {
        const std::lock_guard<std::mutex> guard(cancelLock_);
        cancel = cancel_;
        if (site_) {
            site_->Stop();
        }
    }
    if (cancel) {
        cancel->Set();
    }
    { const std::lock_guard<std::mutex> guard(endedLock_); }
    endedChanged_.notify_all();
    if (mainThread_.Joinable() && !mainThread_.IsCurrent()) {
        const int timeout = static_cast<int>(timings_.stopTimeout.count());
        LogInfo("StopDownload, begin timeout=[%d]", timeout);
        bool ended = false;
        {
            std::unique_lock<std::mutex> guard(mainLock_);
            ended = mainEnded_.wait_for(guard, timings_.stopTimeout, [this] { return !mainRunning_; });
        }
        // The wait's outcome in the usual terms: 0 ended, 258 timed out.
        LogInfo("StopDownload, end=[%d].", ended ? 0 : 258);
        if (!ended) {
            LogInfo("StopDownload, force close thread.");
            // A thread cannot be ended from outside without leaving its locks and files in an unknown
            // state: the task is reported ended now, the late thread is silenced and collected below.
            DownloadEventRecord record;
            record.taskId = taskId_.load();
            record.type = kEventFinished;
            record.value = kResultCancelled;
            const std::unique_lock<std::shared_mutex> guard(notifyLock_);
            if (notifyEnabled_ && !silenced_ && observer_ != nullptr) {
                observer_->OnEvent(record, 0);
            }
            silenced_ = true;
        }
        mainThread_.Join();
    }
    FreeConnections();
    const std::lock_guard<std::mutex> guard(cancelLock_);
    site_.reset();
    cancel_.reset();
}

void CDownloadManager::SetConnectionCount(int count) {
    if (count < 1 || count > kMaxConnections) {
        return;
    }
    if (count != connectionCount_) {
        LogInfo("set thread count=[%d].", count);
    }
    connectionCount_ = count;
}

// ---- The main thread -----------------------------------------------------------------------------------

void CDownloadManager::MainThread(const std::shared_ptr<StopEvent>& cancel) {
    RunAttempts(*cancel);
    targetLock_.Release();
    {
        const std::lock_guard<std::mutex> guard(mainLock_);
        mainRunning_ = false;
    }
    mainEnded_.notify_all();
}

int CDownloadManager::RunAttempts(const StopEvent& cancel) {
    Notify(-1, kEventStarted);
    connectionCount_ = 0;
    SetConnectionCount(kDefaultConnections);
    fileSegments_.clear();
    hasher_.reset();
    rangesRefused_ = false;
    proxyRefused_ = false;
    int result = 0;
    int attempt = 0;
    for (; attempt < timings_.attempts; ++attempt) {
        Notify(-1, kEventRetryTips, attempt);
        LogInfo("start download, retry=[%d]", attempt);
        int code = 0;
        const Prepared prepared = Prepare(cancel, code);
        LogInfo("start download, retry=[%d] result=[%d]", attempt, LoggedCode(prepared, code));
        if (prepared == Prepared::kTargetInPlace) {
            finished_.store(true);
            result = kResultOk;
            break;
        }
        if (prepared == Prepared::kDataComplete) {
            finished_.store(true);
            result = HandleFinished(0);
            if (result != kResultOk) {
                finished_.store(false);
            }
        } else if (prepared == Prepared::kFailed) {
            result = HandleFinished(code);
            // Another attempt cannot change the proxy's answer to the credentials, nor lead out of a
            // circle of redirects.
            if (code == kResultDiskFull || code == kResultCancelled || proxyRefused_ ||
                site_->RedirectLoop()) {
                FreeConnections();
                Notify(-1, kEventAttemptEnded, 0, attempt, code);
                Notify(-1, kEventFinished, code);
                return code;
            }
        } else {
            LogInfo("wait for download finished.");
            int waited = WaitForConnections(cancel);
            if (waited == 0) {
                if (slots_.AllRangesDone()) {
                    LogInfo("download finished.");
                    finished_.store(true);
                } else {
                    LogError("download failed!");
                    waited = kResultRangeUnfinished;
                }
            }
            result = HandleFinished(waited);
            if (result != kResultOk) {
                finished_.store(false);
            }
            if (result == kResultCancelled) {
                FreeConnections();
                break;
            }
        }
        if (result == kResultMd5Mismatch || result == kResultTooManyBytes) {
            ::unlink(TargetPathUtf8().c_str());
            ::unlink(TempPathUtf8().c_str());
            RemoveResumeIdentity(ResumeIdentityPath(TempPathUtf8()));
            hasher_.reset();
        }
        FreeConnections();
        if (attempt == timings_.attempts - 1 || result == kResultOk) {
            LogInfo("download finished, retry=[%d], result=[%d].", attempt, result);
            break;
        }
        if (cancel.WaitFor(timings_.retryCancelWait)) {
            LogWarn("download delay retry, cancel.");
            result = kResultCancelled;
            break;
        }
        Notify(-1, kEventAttemptEnded, 0, attempt, result);
        // A stop during the pause is met by the next attempt's first look at the cancel event.
        cancel.WaitFor(timings_.retryPause);
    }
    attempt = std::min(attempt, timings_.attempts - 1);
    Notify(-1, kEventAttemptEnded, 0, attempt, result);
    Notify(-1, kEventFinished, result);
    return result;
}

bool CDownloadManager::FormTargetPath() {
    const std::u16string urlName = site_->FileName();
    std::u16string name;
    if (!fileName_.empty() && !EqualsIgnoringAsciiCase(fileName_, urlName)) {
        name = fileName_;
    } else {
        name = urlName;
    }
    if (!UsableFileName(name)) {
        LogError("no usable file name=[%s].", WideToAnsi(name).c_str());
        return false;
    }
    const std::lock_guard<std::mutex> guard(pathLock_);
    targetPath_ = saveFolder_ + name;
    tempPath_ = targetPath_ + u".~P2S";
    return true;
}

bool CDownloadManager::HoldTarget(const StopEvent& cancel, int& failure) {
    const std::string lockPath = TargetLock::PathFor(TempPathUtf8());
    if (targetLock_.Holds(lockPath)) {
        return true;
    }
    bool waiting = false;
    for (;;) {
        int error = 0;
        const TargetLock::Outcome outcome = targetLock_.TryTake(lockPath, error);
        if (outcome == TargetLock::Outcome::kHeld) {
            if (waiting) {
                LogInfo("the other download of file=[%s] has ended, go on.", TargetPathUtf8().c_str());
            }
            return true;
        }
        if (outcome == TargetLock::Outcome::kFailed) {
            LogError("lock file=[%s] failed, error=[%d].", lockPath.c_str(), error);
            Notify(-1, kEventPackageOptionFailed, 0, kStepPresize, error);
            failure = kResultFileStepFailed;
            return false;
        }
        if (!waiting) {
            // Two downloads of one file would delete and overwrite each other's data: this one waits,
            // and then finds the other's file in place (or its records, when it was stopped).
            LogWarn("another download works on file=[%s], wait for it to end.", TargetPathUtf8().c_str());
            Notify(-1, kEventTargetBusy, 0, 0, 0, TargetPathUtf8());
            waiting = true;
        }
        if (cancel.WaitFor(kLookInterval * 4)) {
            LogWarn("cancel download.");
            failure = kResultCancelled;
            return false;
        }
    }
}

bool CDownloadManager::TargetComplete(const std::string& target) {
    // Only a regular file is ever opened there: opening a FIFO would wait for a writer for good.
    UniqueFd file(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    file.reset();
    // A file with another name elsewhere can change under that name after any check: it is fetched anew
    // and the new file takes its place (the rename replaces the name, never writes through it).
    if (info.st_nlink != 1) {
        LogWarn("the target has %lu links, fetch it anew.", static_cast<unsigned long>(info.st_nlink));
        return false;
    }
    // The strongest test that the task allows decides: a file whose MD5 is known to be wrong is never
    // taken for complete because its size happens to fit.
    if (checkMd5_ && !md5List_.empty() && md5List_[0] != u',') {
        const std::u16string first = md5List_.substr(0, md5List_.find(u','));
        std::string hex;
        if (FrontHasher::OfFile(target, hex) && Utf8ToWide(hex) == first) {
            Notify(-1, kEventMd5Matched);
            LogInfo("check file md5 ok.");
            return true;
        }
        return false;
    }
    if (!expectedVersion_.empty()) {
        std::u16string version;
        long long have[3] = {};
        long long want[3] = {};
        if (FileVersionText(Utf8ToWide(target), version) && VersionNumbers(version, have) &&
            VersionNumbers(expectedVersion_, want) && have[0] >= want[0] && have[1] >= want[1] &&
            have[2] >= want[2]) {
            LogInfo("check file verison ok.");
            return true;
        }
        return false;
    }
    // Without an MD5 or a version only the size can be compared: the site check's and the CDN's.
    if (targetSize_.load() > 0 && info.st_size != targetSize_.load()) {
        return false;
    }
    HostResolver& resolver = resolver_ != nullptr ? *resolver_ : HostResolver::Instance();
    if (resolver.CheckCdnFileSize(url_, info.st_size)) {
        LogInfo("check file size ok.");
        return true;
    }
    return false;
}

int CDownloadManager::LoggedCode(Prepared prepared, int failure) {
    switch (prepared) {
        case Prepared::kConnectionsStarted:
            return 0;
        case Prepared::kTargetInPlace:
            return 1;
        case Prepared::kDataComplete:
            return 2;
        case Prepared::kFailed:
            break;
    }
    return failure;
}

CDownloadManager::Prepared CDownloadManager::Prepare(const StopEvent& cancel, int& failure) {
    auto fail = [&failure](int code) {
        failure = code;
        return Prepared::kFailed;
    };
    startTickMs_.store(NowMs());
    // Asking the server after a stop only delays the end of the task.
    if (cancel.IsSet()) {
        LogWarn("cancel download.");
        return fail(kResultCancelled);
    }
    site_->SetTarget(url_, parsedUrl_);
    if (!site_->FetchSiteInfo()) {
        LogError("get remote site info failed!");
        proxyRefused_ = site_->ProxyRefused();
        return fail(kResultSiteInfoFailed);
    }
    targetSize_.store(site_->TargetSize());
    supportsRanges_.store(site_->SupportsRanges() && !rangesRefused_);
    if (!UncheckedSizeKnown()) {
        LogError("no MD5 and no size from the server: the package could not be checked.");
        return fail(kResultSiteInfoFailed);
    }
    if (!FormTargetPath()) {
        return fail(kResultSiteInfoFailed);
    }
    if (cancel.IsSet()) {
        LogWarn("cancel download.");
        return fail(kResultCancelled);
    }
    if (!HoldTarget(cancel, failure)) {
        return Prepared::kFailed;
    }
    const std::string target = TargetPathUtf8();
    const std::string temp = TempPathUtf8();
    const std::string identityPath = ResumeIdentityPath(temp);
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        // A FIFO, a folder, a link or a device in the package's place is nothing to check or replace.
        LogError("the target is no regular file! mode=[%o].",
                 static_cast<unsigned>(existing.st_mode & S_IFMT));
        Notify(-1, kEventPackageOptionFailed, 0, kStepRename, EEXIST);
        return fail(kResultFileStepFailed);
    }
    if (site_->EmptyFile()) {
        // Nothing to fetch: an empty file is complete as soon as it is made.
        LogInfo("the remote file is empty.");
        int error = 0;
        RemoveResumeIdentity(identityPath);
        if (CreateNullFile(temp, 0, error) != kNullFileCreated) {
            LogError("create null file failed!");
            Notify(-1, kEventPackageOptionFailed, 0, kStepPresize, error);
            return fail(kResultFileStepFailed);
        }
        forceFresh_ = false;
        return Prepared::kDataComplete;
    }
    if (forceFresh_) {
        ::unlink(target.c_str());
        ::unlink(temp.c_str());
        RemoveResumeIdentity(identityPath);
        hasher_.reset();
        forceFresh_ = false;
    } else if (TargetComplete(target)) {
        RemoveResumeIdentity(identityPath);
        return Prepared::kTargetInPlace;
    }
    const std::int64_t size = targetSize_.load();
    const bool ranges = supportsRanges_.load();
    ResumeIdentity remote;
    remote.size = size;
    remote.lastModified = WideToUtf8(site_->LastModifiedText());
    remote.entityTag = WideToUtf8(site_->EntityTag());
    ResumeIdentity stored;
    const bool sameVersion =
        size > 0 && ReadResumeIdentity(identityPath, stored) && stored.SameVersion(remote);
    struct stat tempInfo {};
    const bool tempFound = ::lstat(temp.c_str(), &tempInfo) == 0 && S_ISREG(tempInfo.st_mode);
    if (sameVersion && stored.complete) {
        // A finish that was cut off after the data was complete: its file needs no byte more, provided it
        // is still the file that was marked.
        if (tempFound && CompleteMarkHolds(stored, tempInfo)) {
            LogInfo("check file resume, data complete.");
            return Prepared::kDataComplete;
        }
        LogWarn("check file resume, the complete mark does not fit the file, start over.");
    }
    bool resumed = false;
    if (ranges && !(sameVersion && stored.complete)) {
        LogInfo("check file resume.");
        if (size > 0 && tempFound && tempInfo.st_size == ResumeFileSize(size, connectionCount_)) {
            // Data of another version of the file must not be completed with this one's bytes, nor data
            // of a file that the identity was not written for, or that has a name elsewhere too (it
            // would be written through).
            if (!sameVersion) {
                LogWarn("check file resume, the remote file changed, start over.");
            } else if (!IdentityOwnsFile(stored, tempInfo)) {
                LogWarn(
                    "check file resume, the file is not the one its identity was written for, or has "
                    "other links, start over.");
            } else if (ReadDownloadInfo()) {
                if (FilledFront(fileSegments_, size) >= size) {
                    // Records never say so: a download whose data is complete says it with the mark.
                    LogWarn(
                        "check file resume, the records claim every byte without the complete mark, "
                        "start over.");
                    fileSegments_.clear();
                } else {
                    LogInfo("check file resume ok.");
                    resumed = true;
                }
            }
        }
    }
    if (!resumed) {
        fileSegments_.clear();
        hasher_.reset();
        RemoveResumeIdentity(identityPath);
        // Without ranges there are no records, but the package's own bytes are still reserved.
        const std::int64_t fileSize = size > 0 ? (ranges ? ResumeFileSize(size, connectionCount_) : size) : 0;
        int error = 0;
        const int created = CreateNullFile(temp, fileSize, error);
        LogInfo("create null file=[%s], ret=[%d][%d].", temp.c_str(), created, error);
        if (created == kNullFileNoSpace) {
            LogError("disk space not enough!");
            Notify(-1, kEventPackageOptionFailed, 0, kStepDiskSpace, error);
            return fail(kResultDiskFull);
        }
        if (created != kNullFileCreated) {
            LogError("create null file failed!");
            Notify(-1, kEventPackageOptionFailed, 0, kStepPresize, error);
            return fail(kResultFileStepFailed);
        }
        struct stat made {};
        if (ranges && size > 0 && ::lstat(temp.c_str(), &made) == 0) {
            remote.fileInode = static_cast<std::uint64_t>(made.st_ino);
            if (!WriteResumeIdentity(identityPath, remote)) {
                LogWarn("write resume identity failed, error=[%d].", errno);
            }
        }
    }
    // (A hidden attribute has no counterpart here: the name is kept as it is.)
    if (!AssignTasks()) {
        LogError("assign download task failed!");
        return fail(kResultAssignFailed);
    }
    startTickMs_.store(NowMs());
    return Prepared::kConnectionsStarted;
}

bool CDownloadManager::ReadDownloadInfo() {
    std::vector<SegmentRecord> segments;
    if (!ReadSegmentRecords(TempPathUtf8(), targetSize_.load(), segments)) {
        fileSegments_.clear();
        return false;
    }
    SetConnectionCount(static_cast<int>(segments.size()));
    storedCount_ = static_cast<int>(segments.size());
    fileSegments_ = std::move(segments);
    return true;
}

void CDownloadManager::WriteDownloadInfo() {
    if (!supportsRanges_.load() || storedCount_ == 0 || targetSize_.load() <= 0) {
        return;
    }
    SlotTable::Snapshot snapshot = slots_.TakeSnapshot();
    std::vector<SegmentRecord>& segments = snapshot.segments;
    if (segments.empty() || static_cast<int>(segments.size()) != storedCount_ ||
        !AttachUnassignedTail(segments, snapshot.unassignedFrom, targetSize_.load())) {
        return;
    }
    // Records that name no byte as missing are never written: complete data is told by the complete
    // mark, which is tied to the file, and records that claim it are refused on reading.
    if (FilledFront(segments, targetSize_.load()) >= targetSize_.load()) {
        return;
    }
    if (!WriteSegmentRecords(TempPathUtf8(), targetSize_.load(), segments)) {
        LogWarn("write download info failed, error=[%d].", errno);
    }
}

bool CDownloadManager::HashWanted() const {
    return checkMd5_ && md5List_.size() >= 4;
}

bool CDownloadManager::AssignTasks() {
    const std::int64_t size = targetSize_.load();
    const bool ranges = supportsRanges_.load();
    if (!ranges) {
        FreeConnections();
        fileSegments_.clear();
    }
    if (size <= 0 || !ranges) {
        LogWarn("assign download task, file size=[%lld], support resume=[%d]", static_cast<long long>(size),
                ranges ? 1 : 0);
        SetConnectionCount(1);
    }
    std::vector<SegmentRecord> segments;
    std::int64_t unassignedFrom = SlotTable::kNothingUnassigned;
    std::int64_t pieceSize = 0;
    const std::int64_t piece = ranges && HashWanted() ? InOrderPieceSize(size, connectionCount_) : 0;
    if (storedCount_ >= 1 && storedCount_ <= kMaxConnections && HasWork(fileSegments_) &&
        static_cast<int>(fileSegments_.size()) == connectionCount_) {
        segments = fileSegments_;
        // A resumed download goes on in pieces from where the segment that reaches the end of the file
        // stands: the rest of that segment is handed out as before the stop.
        for (auto& segment : segments) {
            if (piece > 0 && segment.start + segment.length == size &&
                segment.length - segment.downloaded > 2 * piece) {
                pieceSize = piece;
                segment.length = segment.downloaded + piece;
                unassignedFrom = segment.start + segment.length;
                break;
            }
        }
    } else if (piece > 0) {
        // A fresh download whose MD5 is wanted goes in pieces from the front, so that the hash keeps up.
        pieceSize = piece;
        for (int i = 0; i < connectionCount_; ++i) {
            segments.push_back(SegmentRecord{i * piece, piece, 0});
        }
        unassignedFrom = connectionCount_ * piece;
    } else {
        segments = SplitSegments(size, connectionCount_);
    }
    fileSegments_.clear();
    // The package's front is hashed while the connections run (the hasher below).
    const bool hashWhileRunning = HashWanted() && ranges && size > 0;
    const std::u16string temp = GetTempPath();
    const bool redirected = !site_->RedirectedUrl().empty();
    const std::u16string& url = redirected ? site_->RedirectedUrl() : url_;
    const ParsedUrl& target = redirected ? site_->RedirectedTarget() : parsedUrl_;
    std::vector<std::unique_ptr<IRangeConnection>> connections;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        auto connection = std::make_unique<CDownloadHttp>(timings_.connection);
        connection->SetTaskId(taskId_.load());
        connection->SetIndex(static_cast<int>(i));
        connection->SetOwner(this);
        connection->SetProgressCallback(&CDownloadManager::OnWritten, this);
        connection->SetUserName(site_->UserName());
        connection->SetPassword(site_->Password());
        if (resolver_ != nullptr) {
            connection->SetHostResolver(*resolver_);
        }
        connection->SetTarget(url, target);
        connection->SetSavePath(temp);
        connection->SetTargetSize(size);
        connection->SetFileValidators(site_->LastModifiedText(), site_->EntityTag());
        connection->SetLowPriority(hashWhileRunning);
        connection->SetSingleConnection(segments.size() == 1);
        connections.push_back(std::move(connection));
    }
    slots_.Install(std::move(connections), std::move(segments), unassignedFrom, pieceSize);
    {
        const std::lock_guard<std::mutex> guard(endedLock_);
        endedQueue_.clear();
    }
    if (hashWhileRunning) {
        if (!hasher_) {
            hasher_ = std::make_unique<FrontHasher>();
            hasher_->Open(WideToUtf8(temp));
        }
    } else {
        hasher_.reset();
    }
    if (!slots_.StartAll(NowMs())) {
        return false;
    }
    storedCount_ = connectionCount_;
    return true;
}

void CDownloadManager::FreeConnections() {
    if (slots_.Empty()) {
        return;
    }
    slots_.StopAll();
    lastTotal_.store(DownloadedTotal(true));
    slots_.Release();
}

// While the connections run, the data is written back and the records are saved on a thread of their own:
// a connection that has ended waits for the main thread to hand it new work, and a data flush must not
// stand in its way. (The hash has a thread of its own, so that no flush delays it either.)
void CDownloadManager::KeepUpWhileRunning(const StopEvent& cancel) {
    std::int64_t nextSave = NowMs() + timings_.saveInterval.count();
    // The data is sent on its way to the disk as it arrives, so that neither the per-second flush nor the
    // sync before the final rename has to write a whole second, or a whole fast download, at once.
    const UniqueFd writeback(::open(TempPathUtf8().c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    std::unique_lock<std::mutex> guard(keeperLock_);
    while (!keeperStop_ && !cancel.IsSet()) {
        guard.unlock();
        if (writeback.valid()) {
            // Only starts the writes; a file system without it simply leaves them to the flushes.
            ::sync_file_range(writeback.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        }
        if (NowMs() >= nextSave) {
            WriteDownloadInfo();
            nextSave = NowMs() + timings_.saveInterval.count();
        }
        guard.lock();
        keeperWake_.wait_for(guard, kLookInterval, [this] { return keeperStop_; });
    }
}

int CDownloadManager::WaitForConnections(const StopEvent& cancel) {
    const std::int64_t size = targetSize_.load();
    {
        const std::lock_guard<std::mutex> guard(keeperLock_);
        keeperStop_ = false;
    }
    SizedThread keeper;
    keeper.Start(kKeeperThreadStack, [this, &cancel] { KeepUpWhileRunning(cancel); });
    if (hasher_ && hasher_->Valid()) {
        frontHash_.Start(*hasher_, [this] { return CompleteFront(); });
    }
    auto stopKeeper = [&] {
        {
            const std::lock_guard<std::mutex> guard(keeperLock_);
            keeperStop_ = true;
        }
        keeperWake_.notify_all();
        keeper.Join();
    };
    std::int64_t floorFromMs = NowMs();
    std::int64_t floorFromBytes = processBytes_.load();
    for (;;) {
        std::vector<int> ended;
        {
            std::unique_lock<std::mutex> guard(endedLock_);
            endedChanged_.wait_for(guard, kLookInterval,
                                   [&] { return !endedQueue_.empty() || cancel.IsSet(); });
            ended.swap(endedQueue_);
        }
        if (cancel.IsSet()) {
            frontHash_.Stop();
            stopKeeper();
            slots_.StopAll();
            return kResultCancelled;
        }
        for (const int index : ended) {
            if (index < 0 || index >= slots_.Count()) {
                continue;
            }
            slots_.CollectEnded(index);
            if (slots_.RangesRefused(index)) {
                // The rest goes over one connection from the file's start, as for a server that never
                // served ranges, instead of asking every connection's range again and again.
                LogWarn("ranges refused, go on with one connection.");
                rangesRefused_ = true;
                frontHash_.Stop();
                stopKeeper();
                slots_.StopAll();
                return kResultRangeUnfinished;
            }
            if (slots_.Idle(index) && !slots_.TakeNextPiece(index, size, NowMs())) {
                slots_.StealWork(index, NowMs(), timings_.stealHorizon.count());
            }
        }

        // Idle connections look again while the others run: a connection that turns out slow only
        // shows it after a while.
        for (int i = 0; i < slots_.Count(); ++i) {
            if (slots_.Idle(i) && !slots_.TakeNextPiece(i, size, NowMs()) &&
                !slots_.StealWork(i, NowMs(), timings_.stealHorizon.count())) {
                break;
            }
        }
        if (!slots_.AnyRunning()) {
            break;
        }
        // Below the floor, the attempt ends: every connection's try may be slow enough to pass its own
        // guard now and then, and their ranges are handed on and on.
        const std::int64_t nowMs = NowMs();
        if (nowMs - floorFromMs >= timings_.floorWindow.count()) {
            const std::int64_t written = processBytes_.load() - floorFromBytes;
            if (written * 1000 < timings_.floorBytesPerSecond * (nowMs - floorFromMs)) {
                LogError("download too slow, written=[%lld] in [%lld] ms, floor=[%lld] bytes/s.",
                         static_cast<long long>(written), static_cast<long long>(nowMs - floorFromMs),
                         static_cast<long long>(timings_.floorBytesPerSecond));
                frontHash_.Stop();
                stopKeeper();
                slots_.StopAll();
                return kResultIncomplete;
            }
            floorFromMs = nowMs;
            floorFromBytes = processBytes_.load();
        }
    }
    stopKeeper();
    if (size <= 0) {
        // Without a size only the connection knows whether the file is complete.
        return !slots_.Empty() && slots_.Idle(0) ? 0 : kResultIncomplete;
    }
    const std::int64_t total = DownloadedTotal(true);
    if (total == size) {
        return 0;
    }
    return total < size ? kResultIncomplete : kResultTooManyBytes;
}
