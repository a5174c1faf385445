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

// A private machine's disks lie in its root: never a disk of the real machine outside it, and only what
// can be written to.
TEST(DisksTest, AMachineRootKeepsItsDisksInsideIt) {
    const char* mounts =
        "/dev/vda / ext4 rw,relatime 0 0\n"
        "tmpfs /tmp tmpfs rw 0 0\n"
        "/dev/sdb1 /mnt/data ext4 rw 0 0\n"
        "/dev/sdc1 /mnt/cdrom iso9660 ro,nosuid 0 0\n"
        "/dev/sdd1 /srv/m/disk2 ext4 rw 0 0\n"
        "/dev/sde1 /srv/m/old ext4 ro 0 0\n"
        "/dev/sdf1 /srv/m/hidden ext4 rw 0 0\n"
        "tmpfs /srv/m/hidden tmpfs rw 0 0\n"
        "/dev/sdg1 /srv/mx ext4 rw 0 0\n";
    const struct {
        const char* root;
        const char* shown;
        std::vector<std::string> expected;
    } cases[] = {
        {"", "", {"/", "/mnt/data/", "/srv/m/disk2/", "/srv/mx/"}},
        {"/srv/m", "", {"/srv/m/", "/srv/m/disk2/"}},
        {"/srv/m/", "/link/m", {"/link/m/", "/link/m/disk2/"}},
        {"/tmp/m", "", {}},                     // the root's file system is no disk
        {"/mnt/cdrom/m", "", {}},               // read-only
        {"/srv/m/hidden/x", "", {}},            // its disk is covered by a later mount
        {"/mnt/data/m", "", {"/mnt/data/m/"}},  // the disk that holds it, nothing else
    };
    for (const auto& each : cases) {
        EXPECT_EQ(ParseLocalMountPoints(mounts, each.root, each.shown), each.expected) << each.root;
    }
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
