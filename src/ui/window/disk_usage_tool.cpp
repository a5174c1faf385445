#include "ui/window/disk_usage_tool.h"

#include <chrono>

#include "foundation/text_convert.h"
#include "install/install_checks.h"
#include "install/program_start.h"
#include "platform/process_runner.h"

namespace {

constexpr const char* kAnalyser = "baobab";
// The user looks through the disk for as long as it takes; the bound only keeps a hung tool from holding
// the installer for ever.
constexpr std::chrono::hours kAnalyserBound{4};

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
    if (FindExecutable(kAnalyser).empty()) {
        return std::nullopt;
    }
    const auto exitCode = RunAndWait({kAnalyser, WideToUtf8(MountPointOf(folder))}, kAnalyserBound);
    return exitCode.value_or(-1);
}
