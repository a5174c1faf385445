/*
 * Tests the folder helpers against a temporary folder named by TMPDIR. TempFolder should give a
 * private per-user folder named kiv-<euid> under TMPDIR, or a fresh sibling of that name when
 * something else already holds it, or an empty result when nothing can be made.
 * CreatePrivateFolderTree should build missing parents, and OwnModulePathUtf8 should name the test
 * program. Under root with a sudo caller, only the desktop user's data folders should pass to that
 * user. Each test sets TMPDIR through ScopedEnv before its first TempFolder call, and repeats the
 * call to check that the answer does not change.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <string>

#include "foundation/text_convert.h"
#include "platform/folder_roots.h"
#include "platform/registry.h"
#include "platform/system_queries.h"
#include "testing/private_machine.h"
#include "testing/temp_dir.h"

namespace {

TEST(TempFolderTest, CreatesAPrivateFolderOfTheUser) {
    TempDir dir;
    // TMPDIR ends in a slash here, and the expected path still has a single slash. For a dir of
    // /tmp/x and euid 1000, the result is "/tmp/x/kiv-1000/".
    ScopedEnv tmpdir("TMPDIR", dir.path() + "/");
    const std::string expected = dir.path() + "/kiv-" + std::to_string(::geteuid()) + "/";
    EXPECT_EQ(WideToUtf8(TempFolder()), expected);
    struct stat info {};
    // lstat, not stat, so that a link standing in the name would be seen as a link and not as its
    // target.
    ASSERT_EQ(::lstat(expected.c_str(), &info), 0);
    // Only the permission bits are compared, and they must be owner-only.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(WideToUtf8(TempFolder()), expected) << "an existing private folder is taken again";
}

// Whatever holds the usual name first, the process gets a private folder of its own beside it, the same for
// the rest of its run, and never uses the usual name.
TEST(TempFolderTest, ANameTakenFirstGivesAFreshPrivateFolderBesideIt) {
    enum class Taken { kLink, kOpenFolder, kFile, kOtherUsersFolder };
    // Each pass gets its own TempDir and TMPDIR, set without a trailing slash, so the cases cannot
    // see each other's folders.
    for (const Taken taken : {Taken::kLink, Taken::kOpenFolder, Taken::kFile, Taken::kOtherUsersFolder}) {
        // On failure, the trace prints the enum's index, so the report shows which kind of
        // occupant failed.
        SCOPED_TRACE(static_cast<int>(taken));
        TempDir dir;
        ScopedEnv tmpdir("TMPDIR", dir.path());
        const std::string name = dir.path() + "/kiv-" + std::to_string(::geteuid());
        // The target folder exists in every case, so the link case has a real destination and the
        // check at the end can see whether anything went through it.
        ASSERT_EQ(::mkdir((dir / "target").c_str(), 0700), 0);
        switch (taken) {
            case Taken::kLink:
                ASSERT_EQ(::symlink((dir / "target").c_str(), name.c_str()), 0);
                break;
            case Taken::kOpenFolder:
                ASSERT_EQ(::mkdir(name.c_str(), 0777), 0);
                // The chmod after mkdir sets 0777 in full, since the umask may have dropped bits
                // from mkdir's mode; the folder is then open to everyone.
                ASSERT_EQ(::chmod(name.c_str(), 0777), 0);
                break;
            case Taken::kFile:
                WriteFileBytes(name, "not a folder");
                break;
            case Taken::kOtherUsersFolder:
                // Giving a folder to another uid needs root, so a non-root run skips this case and
                // goes on to the next pass.
                if (::geteuid() != 0) {
                    continue;
                }
                ASSERT_EQ(::mkdir(name.c_str(), 0700), 0);
                ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
                break;
        }
        const std::string folder = WideToUtf8(TempFolder());
        // rfind with a start of 0 tests for a prefix: the fresh folder is the usual name followed
        // by '-' and something more.
        ASSERT_EQ(folder.rfind(name + "-", 0), 0u) << folder;
        ASSERT_EQ(folder.back(), '/');
        struct stat info {};
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(WideToUtf8(TempFolder()), folder) << "the same folder for the rest of the run";
        // The tree is built inside the fresh folder; in the link case it must not show up under
        // the link's target.
        EXPECT_TRUE(CreatePrivateFolderTree(folder + "Velmora/KIV"));
        EXPECT_FALSE(FileExists(dir / "target/Velmora")) << "nothing through the link";
    }
}

// TMPDIR names a regular file, so no folder can be made below it, and TempFolder returns an empty
// string rather than a path.
TEST(TempFolderTest, NothingWhereNoFolderCanBeMade) {
    TempDir dir;
    WriteFileBytes(dir / "file", "");
    ScopedEnv tmpdir("TMPDIR", dir / "file");
    EXPECT_EQ(TempFolder(), u"");
}

// Paths with and without a trailing slash both succeed, and a second call on a tree that already
// exists still returns true. A path below a regular file fails, and so does an empty path.
TEST(CreatePrivateFolderTreeTest, CreatesMissingParents) {
    TempDir dir;
    EXPECT_TRUE(CreatePrivateFolderTree(dir / "a/b/c/"));
    EXPECT_TRUE(CreatePrivateFolderTree(dir / "a/b/c"));
    WriteFileBytes(dir / "file", "");
    EXPECT_FALSE(CreatePrivateFolderTree(dir / "file/sub"));
    EXPECT_FALSE(CreatePrivateFolderTree(""));
}

TEST(OwnModulePathTest, NamesTheRunningProgram) {
    // Only a substring is checked: the test binary's name must appear somewhere in the path.
    EXPECT_NE(OwnModulePathUtf8().find("platform_tests"), std::string::npos);
}

// Returns uid_t(-1) when lstat fails, so a missing path matches none of the expected owners,
// including root's 0.
uid_t OwnerOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

// Root runs for a desktop user whose folder holds the machine's root (a caller's KIV_SYSTEM_ROOT): what
// root keeps for itself stays root's, and only the user's own places are given to the user.
TEST(GiveToDesktopUserTest, OnlyTheUsersOwnPlacesAreTheirsWhateverTheParent) {
    const passwd* nobody = ::getpwnam("nobody");
    // nobody must exist and must not be uid 0; otherwise a folder given to the user could not be
    // told apart from one kept by root.
    if (::geteuid() != 0 || nobody == nullptr || nobody->pw_uid == 0) {
        GTEST_SKIP() << "needs root and the user nobody";
    }
    PrivateMachine machine;
    // These are declared after machine, so they are destroyed first and restore the empty values
    // that PrivateMachine set, before machine restores the real ones.
    const ScopedEnv sudoUser("SUDO_USER", "nobody");
    const ScopedEnv sudoUid("SUDO_UID", std::to_string(nobody->pw_uid));
    // The machine root is handed to nobody, so the owner of a parent cannot be what decides who
    // owns a new folder.
    ASSERT_EQ(::chown(machine.root().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const std::string data = DesktopUserDataFolder();
    ASSERT_EQ(data.rfind(machine.root(), 0), 0u) << data;

    EXPECT_TRUE(CreateFolderTreeWithMode(machine / "/var/lib/kiv", 0755));
    EXPECT_TRUE(
        RegistryKey::Open(RegistryHive::LocalMachine, RegistryView::Bits64, u"Software\\Velmora", true));
    EXPECT_TRUE(CreateFolderTree(Utf8ToWide(data + "/Velmora/KIV")));
    // The ../ steps climb out of the data folder into the machine's /var; even when reached
    // through the user's path, the folder stays root's.
    EXPECT_TRUE(CreateFolderTree(Utf8ToWide(data + "/../../../var/escaped")));

    struct Case {
        std::string path;
        uid_t owner;
    };
    // Owner 0 is root. Only the data folder and the tree under it go to nobody.
    const Case cases[] = {
        {machine / "/var", 0},
        {machine / "/var/lib/kiv", 0},
        {MachineDataRoot() + "kiv/registry.db", 0},
        {machine / "/var/escaped", 0},
        {data, nobody->pw_uid},
        {data + "/Velmora/KIV", nobody->pw_uid},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OwnerOf(c.path), c.owner) << c.path;
    }
}

}  // namespace
