// Checks the window runs before it installs, and the search for a disk with room for the packages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The mount points of the machine's local disks, each ending in '/', in mount order.
using DriveLister = std::function<std::vector<std::u16string>()>;
std::vector<std::u16string> LocalDrives();

// The first disk, from the last listed to the first, with more room than neededBytes on which
// "<root>Velmora/Download/" can be made; that folder, or empty when no disk fits.
std::u16string AutoSelectFolder(std::uint64_t neededBytes, const DriveLister& drives = LocalDrives);

// True when room is enough for the package (packageSize), or for the installed product (four times the
// package) with estimate. Logs why not.
bool HasInstallSpace(std::u16string_view folder, std::uint64_t packageSize, bool estimate);

// True when another process runs the executable at exactly this path.
bool IsProcessRunning(std::u16string_view executablePath);
