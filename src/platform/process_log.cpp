#include "platform/process_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "foundation/text_convert.h"
#include "platform/folders.h"
#include "platform/session_user.h"

namespace {

std::mutex g_folderLock;
std::string g_logFolder;  // guarded by g_folderLock

}  // namespace

bool InitLog(const std::string& fileName, std::shared_ptr<const LogClock> clock) {
    const std::string temp = WideToUtf8(TempFolder());
    if (temp.empty()) {
        std::printf("[simpleLog::Log] no private temporary folder, the log is off\n");
        return false;
    }
    std::string folder = temp + "Velmora/KIV/";
    if (!CreatePrivateFolderTree(folder)) {
        folder = temp;
    }
    if (!StartProcessLog(folder + fileName, std::move(clock))) {
        return false;
    }
    std::lock_guard<std::mutex> guard(g_folderLock);
    g_logFolder = folder;
    return true;
}

std::string ProcessLogFolder() {
    std::lock_guard<std::mutex> guard(g_folderLock);
    return g_logFolder;
}

UniqueFd OpenLogCopy(const std::string& path, std::string& problem) {
    const uid_t ownUid = ::geteuid();
    const std::optional<SessionUser> user = DesktopSessionUser();
    const bool forAnotherUser = user.has_value() && user->invokedThroughElevation && user->uid != ownUid;
    // O_EXCL makes the file only where no name is (a link included); an existing name is opened without
    // following a link, and without blocking on a pipe that the check below refuses.
    bool made = true;
    UniqueFd file(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid() && errno == EEXIST) {
        made = false;
        file.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    }
    if (!file.valid()) {
        problem = errno == ELOOP ? path + " is a symbolic link" : path + ": " + std::strerror(errno);
        return UniqueFd();
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = path + " is not a regular file";
        return UniqueFd();
    }
    if (!made &&
        (info.st_nlink != 1 || (info.st_uid != ownUid && !(forAnotherUser && info.st_uid == user->uid)))) {
        // Another name of the same file, or someone else's file, would have root write where it chose.
        problem = path + " belongs to another user or has another name";
        return UniqueFd();
    }
    if (made && forAnotherUser && ::fchown(file.get(), user->uid, user->gid) != 0) {
        problem = path + ": " + std::strerror(errno);
        return UniqueFd();
    }
    return file;
}
