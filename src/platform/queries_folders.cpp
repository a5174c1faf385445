// The folder and file queries.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "foundation/safe_file.h"
#include "platform/disks.h"
#include "platform/elf_version.h"
#include "platform/folder_roots.h"
#include "platform/folders.h"
#include "platform/queries_common.h"
#include "platform/system_queries.h"

using queries::BrandOrDefault;
using queries::Narrow;
using queries::Wide;

namespace {

// stat follows links, so a link to a folder counts as a folder.
bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Keeps a lone "/": "/a//" gives "/a", and "/" stays "/".
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// The path made absolute-looking and lexical: doubled '/' and "." dropped, ".." taken back, with a
// trailing '/'. A relative path stays relative.
std::string LexicallyNormal(const std::string& path) {
    // Example: "/a//b/./c/../" gives "/a/b/". A ".." at the top is dropped, so "/../x" gives
    // "/x/". An empty path gives an empty result, and "/" gives "/".
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string normal = (!path.empty() && path[0] == '/') ? "/" : "";
    for (const auto& part : parts) {
        normal += part + "/";
    }
    return normal;
}

// A lexically normal path (ending in '/') with its longest existing part resolved (links followed), the
// rest kept as written; with a trailing '/'.
std::string ResolvedExistingPart(const std::string& normal) {
    if (normal.empty() || normal[0] != '/') {
        return normal;  // a relative path names no folder of its own
    }
    // Example: with /x a link to /etc and /x/y missing, realpath first fails for "/x/y" and "y/"
    // is kept aside. It then resolves "/x" to "/etc", giving "/etc/y/".
    std::string existing = normal;
    std::string rest;
    while (existing.size() > 1) {
        char resolved[PATH_MAX];
        const std::string candidate = existing.substr(0, existing.size() - 1);
        if (::realpath(candidate.c_str(), resolved) != nullptr) {
            std::string result = resolved;
            // realpath gives "/" for the root, which is dropped here so the result does not start
            // with "//".
            return (result == "/" ? "" : result) + "/" + rest;
        }
        const auto slash = candidate.rfind('/');
        if (slash == std::string::npos) {
            break;
        }
        rest = candidate.substr(slash + 1) + "/" + rest;
        existing = candidate.substr(0, slash + 1);
    }
    // Reached when not even the first path part resolves; the root itself is never passed to
    // realpath.
    return normal;
}

// The folders of the operating system and of installed software, which only an administrator should
// install into.
constexpr const char* kAdminFolders[] = {"/bin/",   "/boot/",  "/dev/",    "/etc/", "/lib/",
                                         "/lib32/", "/lib64/", "/libx32/", "/opt/", "/proc/",
                                         "/run/",   "/sbin/",  "/sys/",    "/usr/"};

// Appends the paths below folder, which must end in '/'. Files are added as folder + name, and
// folders as folder + name + "/" when includeFolders is set. A subfolder's contents follow right
// after its own entry.
void ListInto(const std::string& folder, std::vector<std::u16string>& files, bool recurse,
              bool includeFolders, int depth) {
    // Far deeper than any real tree; stops a pathological one from exhausting the stack.
    constexpr int kMaxDepth = 128;
    if (depth > kMaxDepth) {
        return;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        return;
    }
    // The names are gathered and sorted first, so the listing order does not depend on the order
    // in which readdir returns them.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        struct stat link {};
        // Each name is looked up relative to the open folder, and a name that vanished since
        // readdir is skipped.
        if (::fstatat(::dirfd(dir.get()), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        struct stat target = link;
        // A link is classed by its target: a link to a folder is listed as a folder but is never
        // entered below.
        if (S_ISLNK(link.st_mode) && ::fstatat(::dirfd(dir.get()), name.c_str(), &target, 0) != 0) {
            target = link;  // a dangling link is listed as a file
        }
        if (!S_ISDIR(target.st_mode)) {
            files.push_back(Wide(folder + name));
            continue;
        }
        if (includeFolders) {
            files.push_back(Wide(folder + name + "/"));
        }
        // A linked folder is never entered: it may lead back up the tree or out of it.
        if (recurse && !S_ISLNK(link.st_mode)) {
            ListInto(folder + name + "/", files, recurse, includeFolders, depth + 1);
        }
    }
}

}  // namespace

std::u16string PublicDocumentsSubFolder(std::u16string_view brand) {
    // The path is returned whether or not CreateFolderTree succeeded.
    const std::u16string folder = Wide(MachineDataRoot()) + BrandOrDefault(brand) + u"/";
    CreateFolderTree(folder);
    return folder;
}

std::u16string TempSubFolder(std::u16string_view brand) {
    // Empty when there is no private temporary folder. Otherwise the brand folder is made private,
    // and its path is returned whether or not that succeeded.
    const std::u16string temp = TempFolder();
    if (temp.empty()) {
        return {};
    }
    const std::u16string folder = temp + BrandOrDefault(brand) + u"/";
    CreatePrivateFolderTree(Narrow(folder));
    return folder;
}

std::u16string ExeSubFolder(std::u16string_view brand) {
    // Empty when the running executable's path cannot be read or contains no '/'.
    const std::u16string exeFolder = ParentFolder(OwnModulePath());
    if (exeFolder.empty()) {
        return {};
    }
    const std::u16string folder = exeFolder + u"/" + BrandOrDefault(brand) + u"/";
    CreateFolderTree(folder);
    return folder;
}

std::u16string ShellUserLocalAppData() {
    return Wide(DesktopUserDataFolder());
}

std::u16string OwnModulePath() {
    return Wide(OwnModulePathUtf8());
}

std::u16string OwnFileName() {
    const std::u16string path = OwnModulePath();
    const auto slash = path.rfind(u'/');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

bool FileVersionText(std::u16string_view path, std::u16string& text) {
    const auto version = ReadVersionNote(Narrow(path));
    if (!version) {
        return false;
    }
    std::string dotted;
    for (std::size_t i = 0; i < version->size(); ++i) {
        dotted += (i == 0 ? "" : ".") + std::to_string((*version)[i]);
    }
    text = Wide(dotted);
    return true;
}

std::u16string OwnFileVersion() {
    std::u16string text;
    return FileVersionText(OwnModulePath(), text) ? text : std::u16string();
}

std::u16string ParentFolder(std::u16string_view path) {
    // Cuts at the last '/': "/a/b" gives "/a", while both "/a" and "a" give an empty string.
    const auto slash = path.rfind(u'/');
    return slash == std::u16string_view::npos ? std::u16string() : std::u16string(path.substr(0, slash));
}

bool IsDirectory(std::u16string_view path) {
    return !path.empty() && IsFolder(Narrow(path));
}

// Walks up from path to the nearest existing folder, then makes the missing ones from the top down
// with mode 0755 before the umask. Example: with /a present, "/a/b/c" collects /a/b/c and /a/b,
// makes /a/b, then /a/b/c. A relative path that reaches no existing folder and has no '/' left
// gives false.
bool CreateFolderTree(std::u16string_view path) {
    if (path.empty()) {
        return false;
    }
    std::string current = WithoutTrailingSlashes(Narrow(path));
    std::vector<std::string> missing;
    while (!IsFolder(current)) {
        missing.push_back(current);
        const auto slash = current.rfind('/');
        if (slash == std::string::npos) {
            return false;
        }
        current = slash == 0 ? "/" : WithoutTrailingSlashes(current.substr(0, slash));
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        // Each folder made here goes to the desktop user when GiveToDesktopUser's rules say so. An
        // EEXIST error is accepted when the name is a folder by then.
        if (::mkdir(folder->c_str(), 0755) == 0) {
            GiveToDesktopUser(*folder);
        } else if (errno != EEXIST || !IsFolder(*folder)) {
            return false;
        }
    }
    return true;
}

// Answers by creating and then removing a probe file named kiv.tmp in the folder, so permissions
// and read-only mounts both show in the result.
bool CanWriteFolder(std::u16string_view folder) {
    if (folder.empty()) {
        return false;
    }
    std::string probe = Narrow(folder);
    if (probe.back() != '/') {
        probe += '/';
    }
    probe += "kiv.tmp";
    // Never through an existing name: a symlink planted there could point anywhere. A leftover probe (or
    // such a link) is removed first; unlink takes the name away, never the file it points to.
    UniqueFd file = CreateExclusive(probe, 0600, O_WRONLY | O_NOCTTY);
    if (!file.valid() && errno == EEXIST && ::unlink(probe.c_str()) == 0) {
        file = CreateExclusive(probe, 0600, O_WRONLY | O_NOCTTY);
    }
    if (!file.valid()) {
        return false;
    }
    // The descriptor is closed before the name is removed.
    file.reset();
    ::unlink(probe.c_str());
    return true;
}

// True when either the normalized text or its resolved form starts with root + an administrator
// folder. The added '/' makes "/etc" match "/etc/", while "/etcetera" does not.
bool IsAdminPath(std::u16string_view path) {
    const std::string text = Narrow(path);
    // The folder the path leads to, not only its text: a link to /etc met on the way is /etc.
    const std::string target = LexicallyNormal(text + "/");
    const std::string resolved = ResolvedExistingPart(target);
    const std::string root = SystemRoot();
    return std::any_of(std::begin(kAdminFolders), std::end(kAdminFolders), [&](const char* folder) {
        const std::string admin = root + folder;
        return target.compare(0, admin.size(), admin) == 0 || resolved.compare(0, admin.size(), admin) == 0;
    });
}

bool HasControlCharacters(std::u16string_view path) {
    // C0 controls (below 0x20), DEL and the C1 range 0x80 to 0x9F count as control characters.
    return std::any_of(path.begin(), path.end(),
                       [](char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); });
}

// Lexically normalized without the trailing '/': "/a/./b/../c/" gives "/a/c", and "/" stays "/".
std::u16string NormalFolderPath(std::u16string_view path) {
    std::string normal = LexicallyNormal(Narrow(path));
    if (normal.size() > 1 && normal.back() == '/') {
        normal.pop_back();
    }
    return Wide(normal);
}

// Both outputs get the same root, and the result is always true.
bool ProgramFilesFolders(std::u16string& folder32, std::u16string& nativeFolder) {
    folder32 = Wide(ProgramFilesRoot());
    nativeFolder = folder32;
    return true;
}

// An empty folder gives 0 without asking the disk layer.
std::uint64_t DiskFreeBytes(std::u16string_view folder) {
    return folder.empty() ? 0 : FreeBytesAvailable(Narrow(folder));
}

// Replaces the vector's contents and returns how many mount points it now holds.
int FixedDrives(std::vector<std::u16string>& drives) {
    drives.clear();
    for (const auto& point : LocalDiskMountPoints()) {
        drives.push_back(Wide(point));
    }
    return static_cast<int>(drives.size());
}

void ListFolder(const std::u16string& folder, std::vector<std::u16string>& files, bool recurse,
                bool includeFolders) {
    if (!folder.empty()) {
        ListInto(Narrow(folder), files, recurse, includeFolders, 0);
    }
}

// The extension is cut at the first '.': "/x/archive.tar.gz" gives "archive", and a name that
// starts with '.', such as ".profile", gives an empty string.
std::string FileNameOf(std::string_view path, bool keepExtension) {
    const auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!keepExtension) {
        name = name.substr(0, name.find('.'));
    }
    return std::string(name);
}
