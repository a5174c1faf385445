#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "platform/folder_roots.h"
#include "platform/folders.h"

namespace {

// A file name for any instance name: bytes other than letters, digits, '.', '-' and '_' are written as
// %XX, so that a product name with '/' or a leading '.' stays one name inside the folder.
std::string FileNameFor(std::u16string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string file = "instance-";
    for (const unsigned char c : WideToUtf8(name)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '-' || c == '_';
        if (plain) {
            file.push_back(static_cast<char>(c));
        } else {
            file.push_back('%');
            file.push_back(kHex[c >> 4]);
            file.push_back(kHex[c & 0xF]);
        }
    }
    return file + ".lock";
}

// Opens the lock file of a folder that only this user may write, never through a symlink.
UniqueFd OpenLockFile(const std::string& path, int flags) {
    UniqueFd file(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat info {};
    if (file.valid() && (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))) {
        file.reset();
    }
    return file;
}

// The folder of the locks, with a trailing '/'; empty when none can be had. It must not depend on the
// caller's environment: sudo clears TMPDIR and pkexec keeps the user's, and one product started both
// ways must still meet one lock. Root uses the system's run-time folder, another user its own run-time
// folder (made by the login manager), else a folder of its own in the machine's /tmp.
std::string LockFolder() {
    const uid_t user = ::geteuid();
    const std::string uid = std::to_string(user);
    std::string folder;
    if (user == 0) {
        // Always there on a real machine; a private machine's root may not have it yet.
        const std::string run = UnderSystemRoot("/run");
        if (!CreateFolderTreeWithMode(run, 0755)) {
            return {};
        }
        folder = run + "/kiv";
    } else {
        const std::string runtime = UnderSystemRoot("/run/user/" + uid);
        folder = IsPrivateFolder(runtime) ? runtime + "/kiv" : UnderSystemRoot("/tmp/kiv-instance-" + uid);
    }
    return MakePrivateFolder(folder) ? folder + "/" : std::string();
}

}  // namespace

std::string SingleInstance::LockPath(std::u16string_view name) {
    const std::string folder = LockFolder();
    return folder.empty() ? std::string() : folder + FileNameFor(name);
}

std::unique_ptr<SingleInstance> SingleInstance::Acquire(std::u16string_view name, Outcome& outcome) {
    outcome = Outcome::kUnavailable;
    const std::string path = LockPath(name);
    if (path.empty()) {
        LogWarn("single instance, no private run-time folder for the lock.");
        return nullptr;
    }
    UniqueFd lock = OpenLockFile(path, O_RDWR | O_CREAT);
    if (!lock.valid()) {
        LogWarn("single instance, open lock failed! err=[%d]", errno);
        return nullptr;
    }
    int result = 0;
    while ((result = ::flock(lock.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
        if (errno == EWOULDBLOCK) {
            outcome = Outcome::kHeldElsewhere;
        } else {
            LogWarn("single instance, lock failed! err=[%d]", errno);
        }
        return nullptr;
    }
    // A handle that an ended holder left behind is no window of the new holder.
    if (::ftruncate(lock.get(), 0) != 0) {
        LogWarn("single instance, clear lock failed! err=[%d]", errno);
    }
    outcome = Outcome::kAcquired;
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(lock)));
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::PublishWindow(std::uint32_t handle) {
    char text[16];
    const int length = std::snprintf(text, sizeof(text), "%u\n", static_cast<unsigned>(handle));
    return ::ftruncate(lock_.get(), 0) == 0 &&
           WriteAllAt(lock_.get(), std::string_view(text, static_cast<std::size_t>(length)), 0);
}

std::uint32_t SingleInstance::PublishedWindow(std::u16string_view name) {
    const std::string path = LockPath(name);
    if (path.empty()) {
        return 0;
    }
    const UniqueFd file = OpenLockFile(path, O_RDONLY);
    if (!file.valid()) {
        return 0;
    }
    // Somebody must hold the lock for its handle to mean anything.
    if (::flock(file.get(), LOCK_SH | LOCK_NB) == 0) {
        ::flock(file.get(), LOCK_UN);
        return 0;
    }
    char text[16] = {};
    const ssize_t got = ::pread(file.get(), text, sizeof(text) - 1, 0);
    if (got <= 0) {
        return 0;
    }
    unsigned long value = 0;
    for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<unsigned long>(text[i] - '0');
        if (value > 0xFFFFFFFFul) {
            return 0;
        }
    }
    return static_cast<std::uint32_t>(value);
}
