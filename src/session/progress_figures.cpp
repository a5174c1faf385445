/*
 * Computes the progress display's numbers. DownloadPercent weights the done bytes by the share of
 * active tasks, scaled to 70. NextInstallBonus grows a bonus each call once the download passes
 * 69. ShownPercent adds a percent and the bonus. RemainingSeconds scales a size-based estimate by
 * what is left of the shown value.
 */
#include "session/progress_figures.h"

#include <algorithm>

namespace {

constexpr double kBonusCap = 28;
constexpr std::uint64_t kBytesPerSecond = 3 * 1024 * 1024;

}  // namespace

float NextInstallBonus(float bonus, int downloadPercent, bool modalOpen, int installSeconds) {
    if (downloadPercent < 69) {
        return 0;
    }
    if (modalOpen || installSeconds <= 0) {
        return bonus;
    }
    // With installSeconds 60, each call adds 0.5, so the cap of 28 is reached after 56 calls.
    const double grown = static_cast<double>(bonus) + 30.0 / installSeconds;
    return static_cast<float>(std::min(grown, kBonusCap));
}

int ShownPercent(int downloadPercent, float bonus) {
    return std::max(1, static_cast<int>(downloadPercent + bonus));
}

int RemainingSeconds(std::uint64_t packageSize, int shown) {
    const std::uint64_t estimate =
        std::max<std::uint64_t>(60, std::min<std::uint64_t>(300, packageSize / kBytesPerSecond));
    return static_cast<int>((1 - shown * 0.01) * static_cast<double>(estimate));
}

int DownloadPercent(std::int64_t totalBytes, std::int64_t doneBytes, int taskCount, int activeCount) {
    if (totalBytes <= 0 || taskCount <= 0) {
        return -1;
    }
    // Two of four tasks active with half the bytes done: 0.5 × 0.5 × 70 = 17.5, truncated to 17.
    return static_cast<int>(static_cast<double>(activeCount) / taskCount * static_cast<double>(doneBytes) *
                            100 * 0.7 / static_cast<double>(totalBytes));
}
