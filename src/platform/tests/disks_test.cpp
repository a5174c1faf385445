#include "platform/disks.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace {

TEST(DisksTest, LocalDisksAreTheBlockDevicesMountPointsInMountOrder) {
    const char* mounts =
        "proc /proc proc rw,nosuid 0 0\n"
        "/dev/nvme0n1p2 / ext4 rw,relatime 0 0\n"
        "tmpfs /run tmpfs rw 0 0\n"
        "/dev/loop3 /snap/core/1 squashfs ro 0 0\n"
        "/dev/sdb1 /mnt/My\\040Disk ext4 rw 0 0\n"
        "/dev/mapper/vg-home /home ext4 rw 0 0\n"
        "/dev/nvme0n1p2 / ext4 rw,relatime 0 0\n"
        "/dev/sdc1 relative ext4 rw 0 0\n"
        "broken-line\n";
    const std::vector<std::string> expected = {"/", "/mnt/My Disk/", "/home/"};
    EXPECT_EQ(ParseLocalMountPoints(mounts), expected);
    EXPECT_TRUE(ParseLocalMountPoints("").empty());
}

TEST(DisksTest, APathsDriveIsItsMountPoint) {
    EXPECT_EQ(MountPointOf("/proc/self/status"), "/proc/");
    EXPECT_EQ(MountPointOf("/proc"), "/proc/");
    EXPECT_EQ(MountPointOf("relative"), "");
    TempDir dir;
    EXPECT_GT(FreeBytesAvailable(dir.path()), 0u);
    EXPECT_EQ(FreeBytesAvailable(""), 0u);
}

}  // namespace
