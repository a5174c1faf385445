// The desktop's disk-usage analyser, which stands for the system's disk clean-up when a download runs out
// of room.
#pragma once

#include <optional>
#include <string>

// Runs the analyser ("baobab") on the mount point of folder and waits for it: its exit code, -1 when it
// could not be run; nothing when it is not installed.
std::optional<int> RunDiskUsageAnalyser(const std::u16string& folder);
