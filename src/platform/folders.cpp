#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "foundation/text_convert.h"

namespace {

bool IsPrivateFolder(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace

std::u16string TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string folder = (base != nullptr && base[0] == '/') ? base : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    folder += "/kiv-" + std::to_string(::geteuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    if (!IsPrivateFolder(folder)) {
        return {};
    }
    return Utf8ToWide(folder + "/");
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
                AdoptParentOwner(prefix);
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

void AdoptParentOwner(const std::string& path) {
    if (::geteuid() != 0) {
        return;
    }
    std::string parent = path;
    while (parent.size() > 1 && parent.back() == '/') {
        parent.pop_back();
    }
    const auto slash = parent.rfind('/');
    if (slash == std::string::npos) {
        return;
    }
    parent.resize(slash == 0 ? 1 : slash);
    struct stat info {};
    if (::stat(parent.c_str(), &info) != 0 || (info.st_uid == 0 && info.st_gid == 0)) {
        return;
    }
    // lchown: should someone swap the new name for a symlink, only the link changes hands.
    (void)::lchown(path.c_str(), info.st_uid, info.st_gid);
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
