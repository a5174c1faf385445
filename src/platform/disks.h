// Disks: free space and the machine's local disks. A "drive root" here is the mount point of a path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Bytes available to the calling user on the file system that holds path (its nearest existing ancestor
// when path does not exist); 0 on failure.
std::uint64_t FreeBytesAvailable(const std::string& path);

// The mount points of local block devices (loop devices excluded) mounted for writing in a
// /proc/self/mounts text, in mount order, each once, each ending in '/'; a point counts by what is mounted
// there last. With a machine root (a real path), only what lies in that machine counts: the root itself,
// when the file system that holds it is such a disk, then such mount points below it; they are given
// with shownRoot (the root as the caller names it; machineRoot when empty) in front.
std::vector<std::string> ParseLocalMountPoints(std::string_view mounts, std::string_view machineRoot = {},
                                               std::string_view shownRoot = {});

// ParseLocalMountPoints of this process's /proc/self/mounts within the machine root (KIV_SYSTEM_ROOT),
// keeping folders only.
std::vector<std::string> LocalDiskMountPoints();

// The mount point (ending in '/') of the file system that holds path: the longest mount point of
// /proc/self/mounts that contains it; empty when path is not absolute.
std::string MountPointOf(const std::string& path);
