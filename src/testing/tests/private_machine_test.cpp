// The private machine stands between a test and the session that runs it: whatever the runner's
// environment says about the user, their folders or a sudo or pkexec caller, the machine's folders are
// the test's own, and the environment is the runner's again afterwards.
#include "testing/private_machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/text_convert.h"
#include "platform/folder_roots.h"
#include "platform/folders.h"

namespace {

TEST(PrivateMachineTest, NothingOfTheSessionLeaksIn) {
    TempDir outside;
    struct Leak {
        const char* variable;
        std::string value;
    };
    // As a runner could have them: a real user's folders, and (when it runs as root) a caller to serve.
    const Leak leaks[] = {
        {"KIV_SYSTEM_ROOT", outside / "root"},
        {"HOME", outside / "home"},
        {"TMPDIR", outside / "tmp"},
        {"XDG_DATA_HOME", "/leaked-data"},
        {"XDG_CONFIG_HOME", "/leaked-config"},
        {"SUDO_USER", "nobody"},
        {"SUDO_UID", "65534"},
        {"PKEXEC_UID", "65534"},
    };
    std::vector<std::unique_ptr<ScopedEnv>> session;
    for (const Leak& leak : leaks) {
        session.push_back(std::make_unique<ScopedEnv>(leak.variable, leak.value));
    }
    {
        PrivateMachine machine;
        // A desktop named by the leaked configuration folder would show up here.
        std::filesystem::create_directories(machine / "/leaked-config");
        WriteFileBytes(machine / "/leaked-config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Leaked\"\n");

        EXPECT_EQ(SystemRoot(), machine.root());
        EXPECT_EQ(DesktopUserDataFolder(), machine.home() + "/.local/share");
        EXPECT_EQ(DesktopUserDesktopFolder(), machine.home() + "/Desktop");
        const std::string temp = WideToUtf8(TempFolder());
        ASSERT_FALSE(temp.empty());
        EXPECT_EQ(temp.rfind(machine.root() + "/", 0), 0u) << temp;
    }
    EXPECT_FALSE(FileExists(outside / "root"));
    EXPECT_FALSE(FileExists(outside / "tmp"));
    for (const Leak& leak : leaks) {
        const char* value = std::getenv(leak.variable);
        ASSERT_NE(value, nullptr) << leak.variable;
        EXPECT_EQ(value, leak.value) << leak.variable << " is the runner's again";
    }
}

}  // namespace
