#include "ui/window/disk_usage_tool.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "foundation/text_convert.h"
#include "install/install_checks.h"
#include "platform/process_runner.h"

namespace {

constexpr const char* kAnalyser = "baobab";
// The user looks through the disk for as long as it takes; the bound only keeps a hung tool from holding
// the installer for ever.
constexpr std::chrono::hours kAnalyserBound{4};

bool InPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path == nullptr ? "" : path;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string folder(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// The mount point that holds folder: the longest local disk root that it starts with.
std::u16string MountPointOf(const std::u16string& folder) {
    std::u16string best = u"/";
    for (const auto& root : LocalDrives()) {
        if (folder.rfind(root, 0) == 0 && root.size() > best.size()) {
            best = root;
        }
    }
    return best;
}

}  // namespace

std::optional<int> RunDiskUsageAnalyser(const std::u16string& folder) {
    if (!InPath(kAnalyser)) {
        return std::nullopt;
    }
    const auto exitCode = RunAndWait({kAnalyser, WideToUtf8(MountPointOf(folder))}, kAnalyserBound);
    return exitCode.value_or(-1);
}
