// The end of an attempt: the records are saved when it failed; when every byte is in place the file is
// synced, marked complete, cut to the package's size and renamed, and its MD5 compared with the
// expected values.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "download/download_http.h"
#include "download/download_manager.h"
#include "download/front_hasher.h"
#include "download/resume_identity.h"
#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "foundation/text_convert.h"

bool CDownloadManager::UncheckedSizeKnown() const {
    return HashWanted() || targetSize_.load() > 0 || (site_ && site_->EmptyFile());
}

int CDownloadManager::HandleFinished(int code) {
    LogInfo("handle download finished, begin result=[%d]", code);
    if (code != 0) {
        frontHash_.Stop();
        WriteDownloadInfo();
        LogInfo("handle download finished, end result=[%d]", code);
        return code;
    }
    if (!UncheckedSizeKnown()) {
        // Nothing tells what the package should be: whatever arrived is not taken for it.
        frontHash_.Stop();
        LogError("handle download finished, no MD5 and no size from the server: refused.");
        return kResultSiteInfoFailed;
    }
    const std::string temp = TempPathUtf8();
    const std::string target = TargetPathUtf8();
    std::int64_t size = targetSize_.load();
    if (size <= 0) {
        // Without a known size the file is what the one connection received.
        size = slots_.FirstDownloaded();
    }
    // Every byte is in place: the hash runs to the end while the file is flushed, cut and renamed.
    frontHash_.FinishAt(size);
    int result = kResultOk;
    const std::string identityPath = ResumeIdentityPath(temp);
    {
        UniqueFd file(::open(temp.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        // The data reaches the disk before the name says the package is complete: after a power cut, a
        // complete-looking file of the right size must not hold holes. Once it has, the file is marked
        // complete before its records are cut off, so that a stop anywhere from here to the rename
        // leaves a file that the next start only checks and renames.
        // The mark holds only for the file as it is now (its size and time), so that it is never taken
        // for another file's; the cut keeps the time.
        struct stat marked {};
        bool flushed = file.valid() && ::fdatasync(file.get()) == 0 && ::fstat(file.get(), &marked) == 0;
        if (flushed && size > 0 && targetSize_.load() > 0) {
            ResumeIdentity identity;
            if (!ReadResumeIdentity(identityPath, identity)) {
                identity = ResumeIdentity{};
                identity.size = size;
            }
            MarkComplete(identity, marked);
            WriteResumeIdentity(identityPath, identity);
        }
        const timespec keepTime[2] = {{0, UTIME_OMIT}, marked.st_mtim};
        // A time not kept only costs the mark: a stop before the rename then starts over.
        const auto cutKeepingTime = [&] {
            if (::ftruncate(file.get(), static_cast<off_t>(size)) != 0) {
                return false;
            }
            ::futimens(file.get(), keepTime);
            return true;
        };
        if (!flushed || !cutKeepingTime() || ::fdatasync(file.get()) != 0) {
            const int error = errno;
            LogError("handle download finished, read size failed! error=[%d].", error);
            Notify(-1, kEventPackageOptionFailed, 0, kStepCut, error);
            result = kResultFileStepFailed;
        } else {
            LogInfo("handle download finished, check file size ok.");
        }
    }
    if (result == kResultOk && ::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        LogError("handle download finished, rename failed! error=[%d].", error);
        Notify(-1, kEventPackageOptionFailed, 0, kStepRename, error);
        result = kResultFileStepFailed;
    }
    if (result == kResultOk) {
        RemoveResumeIdentity(identityPath);
    }
    if (result == kResultOk) {
        frontHash_.WaitForEnd();
    } else {
        frontHash_.Stop();
    }
    if (result == kResultOk && HashWanted()) {
        std::string md5;
        if (hasher_ && hasher_->Valid() && hasher_->Advance(size, size) && hasher_->Hashed() == size) {
            md5 = hasher_->FinishHex();
        } else if (!FrontHasher::OfFile(target, md5)) {
            md5.clear();
        }
        hasher_.reset();
        LogInfo("handle download finished, check md5, download_pkg_md5=[%s].", md5.c_str());
        Notify(-1, kEventFileMd5, 0, 0, 0, md5);
        bool matched = false;
        const std::u16string wide = Utf8ToWide(md5);
        std::size_t at = 0;
        while (!matched && at <= md5List_.size()) {
            const std::size_t comma = std::min(md5List_.find(u',', at), md5List_.size());
            matched = !md5.empty() && md5List_.compare(at, comma - at, wide) == 0;
            at = comma + 1;
        }
        if (matched) {
            Notify(-1, kEventMd5Matched);
        } else {
            LogError("handle download finished, check file md5 failed!");
            ::unlink(target.c_str());
            result = kResultMd5Mismatch;
        }
    }
    LogInfo("handle download finished, end result=[%d]", result);
    return result;
}
