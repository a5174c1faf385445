#include "platform/folder_roots.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "platform/folders.h"
#include "platform/session_user.h"
#include "testing/private_machine.h"

namespace {

TEST(SystemRootTest, PrefixesMachineLocationsAndIsAlwaysAbsolute) {
    {
        ScopedEnv unset("KIV_SYSTEM_ROOT", "");
        EXPECT_EQ(ProgramFilesRoot(), "/opt/");
        EXPECT_EQ(MachineDataRoot(), "/var/lib/");
    }
    {
        ScopedEnv root("KIV_SYSTEM_ROOT", "/srv/machine//");
        EXPECT_EQ(SystemRoot(), "/srv/machine");
        EXPECT_EQ(ProgramFilesRoot(), "/srv/machine/opt/");
        EXPECT_EQ(MachineDataRoot(), "/srv/machine/var/lib/");
    }
    {
        ScopedEnv root("KIV_SYSTEM_ROOT", "relative/root");
        const std::string cwd = std::filesystem::current_path().string();
        EXPECT_EQ(SystemRoot(), cwd + "/relative/root") << "a relative root never means the real machine";
    }
}

TEST(DesktopUserTest, DataAndDesktopFoldersFollowTheXdgSettings) {
    PrivateMachine machine;
    EXPECT_EQ(DesktopUserDataFolder(), machine.home() + "/.local/share");
    EXPECT_EQ(DesktopUserDesktopFolder(), machine.home() + "/Desktop");
    {
        ScopedEnv data("XDG_DATA_HOME", "/data/home/");
        EXPECT_EQ(DesktopUserDataFolder(), machine / "/data/home");
        ScopedEnv notAbsolute("XDG_DATA_HOME", "data");
        EXPECT_EQ(DesktopUserDataFolder(), machine.home() + "/.local/share") << "relative values are ignored";
    }

    ASSERT_TRUE(CreatePrivateFolderTree(machine / "/cfg"));
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    struct Case {
        const char* userDirs;
        std::string desktop;
    };
    const Case cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n", machine.home() + "/Escritorio"},
        {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n  XDG_DESKTOP_DIR=\"/data/desk/\"\n",
         machine / "/data/desk"},
        {"XDG_DESKTOP_DIR=\"$HOME/My\\\"Desk\"\n", machine.home() + "/My\"Desk"},
        {"XDG_DESKTOP_DIR=\"$HOME\"\n", machine.home()},
        {"XDG_DESKTOP_DIR=\"$HOMEWORK/x\"\n", machine.home() + "/Desktop"},
        {"XDG_DESKTOP_DIR=\"relative\"\n", machine.home() + "/Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOME/unterminated\n", machine.home() + "/Desktop"},
    };
    for (const Case& c : cases) {
        WriteFileBytes(machine / "/cfg/user-dirs.dirs", c.userDirs);
        EXPECT_EQ(DesktopUserDesktopFolder(), c.desktop) << c.userDirs;
    }
}

// As root through sudo or pkexec, the folders are those of the invoking user, never root's.
TEST(DesktopUserTest, AnElevatedInstallerServesTheInvokingUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || nobody->pw_uid == 0) {
        GTEST_SKIP() << "no unprivileged user to stand for the caller";
    }
    const std::string home = nobody->pw_dir;
    const std::string uid = std::to_string(nobody->pw_uid);
    PrivateMachine machine;
    ScopedEnv rootsData("XDG_DATA_HOME", "/root/.local/share");
    struct Case {
        const char* variable;
        std::string value;
    };
    for (const Case& c : {Case{"SUDO_USER", "nobody"}, Case{"SUDO_UID", uid}, Case{"PKEXEC_UID", uid}}) {
        ScopedEnv caller(c.variable, c.value);
        const auto user = DesktopSessionUser();
        ASSERT_TRUE(user) << c.variable;
        EXPECT_EQ(user->uid, nobody->pw_uid) << c.variable;
        EXPECT_TRUE(user->invokedThroughElevation);
        EXPECT_EQ(DesktopUserDataFolder(), machine / (home + "/.local/share")) << c.variable;
        EXPECT_EQ(DesktopUserDesktopFolder(), machine / (home + "/Desktop")) << c.variable;
    }
    ScopedEnv rootItself("SUDO_USER", "root");
    EXPECT_EQ(DesktopUserDataFolder(), machine / "/root/.local/share") << "root asking for root is root";
}

}  // namespace
