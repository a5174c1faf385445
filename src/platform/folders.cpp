#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/text_convert.h"
#include "platform/folder_roots.h"
#include "platform/session_user.h"

namespace {

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// The path with its links and dots resolved when it exists; its text (without trailing slashes)
// otherwise.
std::string ResolvedOrAsIs(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) {
        return resolved;
    }
    return WithoutTrailingSlashes(path);
}

bool IsAtOrBelow(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.compare(0, folder.size(), folder) != 0) {
        return false;
    }
    return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

}  // namespace

bool IsPrivateFolder(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

std::u16string TempFolder() {
    const char* base = std::getenv("TMPDIR");
    const std::string parent = WithoutTrailingSlashes((base != nullptr && base[0] == '/') ? base : "/tmp");
    const std::string prefix = (parent == "/" ? "" : parent) + "/kiv-" + std::to_string(::geteuid());
    if (MakePrivateFolder(prefix)) {
        return Utf8ToWide(prefix + "/");
    }
    // Someone else holds the usual name (a folder, a file or a link made first): the process takes a
    // fresh folder of its own beside it, whose name nobody could choose in advance, and keeps it for its
    // run. The usual name is never used, nor anything under it.
    static std::mutex lock;
    static std::map<std::string, std::string> fresh;
    const std::lock_guard<std::mutex> guard(lock);
    std::string& folder = fresh[prefix];
    if (folder.empty() || !IsPrivateFolder(folder)) {
        std::string pattern = prefix + "-XXXXXX";
        folder = ::mkdtemp(pattern.data()) != nullptr && IsPrivateFolder(pattern) ? pattern : std::string();
    }
    return folder.empty() ? std::u16string() : Utf8ToWide(folder + "/");
}

bool CreatePrivateFolderTree(const std::string& path) {
    return CreateFolderTreeWithMode(path, 0700);
}

bool CreateFolderTreeWithMode(const std::string& path, unsigned mode) {
    if (path.empty()) {
        return false;
    }
    std::string::size_type pos = 0;
    while (true) {
        pos = path.find('/', pos + 1);
        const std::string prefix = path.substr(0, pos);
        if (!prefix.empty()) {
            if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) == 0) {
                GiveToDesktopUser(prefix);
            } else if (errno != EEXIST) {
                return false;
            }
        }
        if (pos == std::string::npos) {
            break;
        }
    }
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void GiveToDesktopUser(const std::string& path) {
    if (::geteuid() != 0 || path.empty()) {
        return;
    }
    const std::optional<SessionUser> user = DesktopSessionUser();
    if (!user || user->uid == 0) {
        return;
    }
    // The folder that holds the name, resolved: a ".." or a link in the text cannot carry the path into
    // one of the user's places.
    const std::string name = WithoutTrailingSlashes(path);
    const auto slash = name.rfind('/');
    if (slash == std::string::npos) {
        return;
    }
    const std::string holder = ResolvedOrAsIs(slash == 0 ? "/" : name.substr(0, slash));
    const std::string resolved = (holder == "/" ? "" : holder) + name.substr(slash);
    const std::string home = ResolvedOrAsIs(UnderSystemRoot(user->home));
    bool theirs = false;
    for (const std::string& place : {DesktopUserDataFolder(), DesktopUserDesktopFolder()}) {
        if (place.empty()) {
            continue;
        }
        const std::string own = ResolvedOrAsIs(place);
        // The place itself or what lies in it; or a folder on the way to it, when that is in the home.
        theirs = theirs || IsAtOrBelow(resolved, own) ||
                 (IsAtOrBelow(own, resolved) && IsAtOrBelow(resolved, home) && resolved != home);
    }
    if (theirs) {
        // lchown: should someone swap the new name for a symlink, only the link changes hands.
        (void)::lchown(path.c_str(), user->uid, user->gid);
    }
}

std::string OwnModulePathUtf8() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) {
        return {};
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

bool MakePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    return IsPrivateFolder(path);
}
