// The figures of the progress display: the simulated installation progress that follows the download,
// the percentage shown, and the remaining time.
#pragma once

#include <cstdint>

// The bonus after one more second: 0 while the download is below 69 percent; otherwise it grows by
// 30 / installSeconds (not while a message box is open) up to 28.
float NextInstallBonus(float bonus, int downloadPercent, bool modalOpen, int installSeconds);
// The percentage the tick shows: the download and the bonus, at least 1.
int ShownPercent(int downloadPercent, float bonus);
// Seconds left at shown percent for a package of that size (3 MiB a second, between 60 and 300 s).
int RemainingSeconds(std::uint64_t packageSize, int shown);
// The download's share of the display, 0..70: done bytes over total, weighted by the share of tasks that
// are active; -1 when there is nothing to go by.
int DownloadPercent(std::int64_t totalBytes, std::int64_t doneBytes, int taskCount, int activeCount);
