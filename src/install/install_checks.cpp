/*
 * Pre-install checks: choosing a download folder on a local disk with enough room, testing free
 * space against a package size, and detecting another process running a given executable.
 * AutoSelectFolder gets its disks from an injectable lister that defaults to LocalDrives, and logs
 * each disk it rejects.
 */
#include "install/install_checks.h"

#include <unistd.h>

#include <cerrno>

#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "foundation/threads.h"
#include "platform/processes.h"
#include "platform/system_queries.h"

std::vector<std::u16string> LocalDrives() {
    std::vector<std::u16string> drives;
    FixedDrives(drives);
    return drives;
}

std::u16string AutoSelectFolder(std::uint64_t neededBytes, const DriveLister& drives) {
    // An empty lister yields no roots, and so an empty result.
    const std::vector<std::u16string> roots = drives ? drives() : std::vector<std::u16string>();
    // The reverse walk tries the last listed disk first.
    for (auto root = roots.rbegin(); root != roots.rend(); ++root) {
        const std::uint64_t free = DiskFreeBytes(*root);
        // Free space exactly equal to neededBytes is rejected; strictly more is required.
        if (free <= neededBytes) {
            LogWarn("root=[%s], disk_free_size=[%lld]", WideToAnsi(*root).c_str(),
                    static_cast<long long>(free));
            continue;
        }
        std::u16string candidate = *root;
        if (candidate.empty() || candidate.back() != u'/') {
            candidate += u'/';
        }
        candidate += u"Velmora/Download/";
        // errno is cleared so that the logged value comes only from CreateFolderTree's failure.
        errno = 0;
        if (CreateFolderTree(candidate)) {
            LogInfo("auto select folder=[%s].", WideToAnsi(candidate).c_str());
            return candidate;
        }
        LogWarn("auto select folder=[%s], err=[%d].", WideToAnsi(candidate).c_str(), errno);
    }
    return {};
}

bool HasInstallSpace(std::u16string_view folder, std::uint64_t packageSize, bool estimate) {
    const std::uint64_t free = DiskFreeBytes(folder);
    // With estimate, a 500 MB package needs 2000 MB free.
    const std::uint64_t needed = estimate ? packageSize * 4 : packageSize;
    // Here equal free space is enough, unlike in AutoSelectFolder.
    if (free >= needed) {
        return true;
    }
    if (estimate) {
        LogWarn("check install space size failed! dir=[%s], free=[%lld], estimate=[%lld]",
                WideToAnsi(folder).c_str(), static_cast<long long>(free), static_cast<long long>(needed));
    } else {
        LogWarn("check install space size failed! dir=[%s], free=[%lld], pkg_size=[%lld]",
                WideToAnsi(folder).c_str(), static_cast<long long>(free),
                static_cast<long long>(packageSize));
    }
    return false;
}

bool IsProcessRunning(std::u16string_view executablePath) {
    const std::string path = WideToUtf8(executablePath);
    const std::string name = FileNameOf(path, true);
    // Its own pid is excluded, so the running installer never finds itself.
    const int self = static_cast<int>(::getpid());
    for (const auto& process : ProcessSnapshot()) {
        // Both the file name and the full path must match exactly.
        if (process.pid != self && process.name == name && process.path == path) {
            return true;
        }
    }
    return false;
}
