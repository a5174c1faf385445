#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "foundation/text_convert.h"
#include "platform/system_queries.h"
#include "testing/private_machine.h"

namespace {

std::u16string W(const std::string& text) {
    return Utf8ToWide(text);
}

mode_t CurrentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// "1.0.0" as the version note holds it: "1.0.0.0".
std::u16string FourPartVersion(std::string version) {
    while (std::count(version.begin(), version.end(), '.') < 3) {
        version += ".0";
    }
    return W(version);
}

bool IsFolderAt(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(CanWriteFolderTest, ProbesWithANewFileAndLeavesNothingBehind) {
    TempDir dir;
    EXPECT_TRUE(CanWriteFolder(W(dir.path())));
    EXPECT_TRUE(CanWriteFolder(W(dir.path() + "/"))) << "a trailing '/' is not doubled";
    EXPECT_FALSE(FileExists(dir / "kiv.tmp"));
    EXPECT_FALSE(CanWriteFolder(u""));
    EXPECT_FALSE(CanWriteFolder(W(dir / "missing")));

    WriteFileBytes(dir / "kiv.tmp", "left over");
    EXPECT_TRUE(CanWriteFolder(W(dir.path()))) << "a leftover probe does not make the folder read-only";
    EXPECT_FALSE(FileExists(dir / "kiv.tmp"));
}

TEST(CanWriteFolderTest, NeverWritesThroughASymlinkNamedLikeTheProbe) {
    TempDir dir;
    TempDir other;
    const std::string victim = other / "victim";
    WriteFileBytes(victim, "keep me");
    ASSERT_EQ(::symlink(victim.c_str(), (dir / "kiv.tmp").c_str()), 0);
    CanWriteFolder(W(dir.path()));
    EXPECT_EQ(ReadFileBytes(victim), "keep me");

    const std::string dangling = other / "created-through-link";
    ::unlink((dir / "kiv.tmp").c_str());
    ASSERT_EQ(::symlink(dangling.c_str(), (dir / "kiv.tmp").c_str()), 0);
    CanWriteFolder(W(dir.path()));
    EXPECT_FALSE(FileExists(dangling)) << "no file is made where the link points";
}

TEST(CreateFolderTreeTest, MakesEveryMissingFolderOrReportsWhyNot) {
    TempDir dir;
    WriteFileBytes(dir / "file", "");
    struct Case {
        std::string path;
        bool result;
    };
    const Case cases[] = {
        {dir.path(), true},
        {dir / "a/b/c", true},
        {dir / "d/e/", true},
        {dir / "file/sub", false},
        {dir / "file", false},
        {"no-slash", false},
        {"relative-missing/sub", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CreateFolderTree(W(c.path)), c.result) << c.path;
    }
    EXPECT_TRUE(IsFolderAt(dir / "a/b/c"));
    EXPECT_TRUE(IsFolderAt(dir / "d/e"));
    EXPECT_FALSE(FileExists("relative-missing"));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "a/b").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u & ~CurrentUmask()) << "an install folder is readable for every user";
}

TEST(IsAdminPathTest, NamesTheSystemsFoldersOnly) {
    struct Case {
        std::string path;
        bool admin;
    };
    const auto check = [](const std::vector<Case>& cases, const std::string& root) {
        for (const Case& c : cases) {
            EXPECT_EQ(IsAdminPath(W(c.path)), c.admin) << c.path << " under '" << root << "'";
        }
    };
    {
        ScopedEnv noRoot("KIV_SYSTEM_ROOT", "");
        check({{"/usr/local/app", true},
               {"/opt/Velmora/Product/", true},
               {"/opt", true},
               {"/etc", true},
               {"//usr//share", true},
               {"/home/u/../../usr/x", true},
               {"/optional/x", false},
               {"/home/u/usr/x", false},
               {"/USR/x", false},
               {"/usr/../home/u", false},
               {"/", false},
               {"usr/x", false},
               {"", false}},
              "");
    }
    {
        // The folder a path leads to counts, not its text: links met on the way are followed, and the
        // rest of the path that does not exist yet is taken as written.
        ScopedEnv noRoot("KIV_SYSTEM_ROOT", "");
        TempDir dir;
        ASSERT_EQ(::symlink("/etc", (dir / "to-etc").c_str()), 0);
        ASSERT_EQ(::symlink("/", (dir / "to-root").c_str()), 0);
        ASSERT_EQ(::mkdir((dir / "own").c_str(), 0700), 0);
        ASSERT_EQ(::symlink((dir / "own").c_str(), (dir / "to-own").c_str()), 0);
        check({{dir / "to-etc", true},
               {dir / "to-etc/new/sub", true},
               {dir / "to-root/usr/lib/x", true},
               {dir / "to-root/home/x", false},
               {dir / "to-own/Lumio", false},
               {dir / "own/../to-etc/x", true}},
              "");
    }
    PrivateMachine machine;
    std::filesystem::create_directories(machine / "/etc");
    std::filesystem::create_directories(machine / "/home");
    ASSERT_EQ(::symlink((machine / "/etc").c_str(), (machine / "/home/link").c_str()), 0);
    check({{machine / "/opt/Velmora", true},
           {machine / "/usr", true},
           {"/opt/Velmora", false},
           {machine / "/home/u", false},
           {machine / "/home/link/Lumio", true}},
          machine.root());
}

TEST(FolderQueriesTest, MachineAndUserFoldersLieUnderTheSystemRoot) {
    PrivateMachine machine;
    std::u16string folder32;
    std::u16string native;
    EXPECT_TRUE(ProgramFilesFolders(folder32, native));
    EXPECT_EQ(folder32, W(machine / "/opt/"));
    EXPECT_EQ(native, folder32);

    EXPECT_EQ(PublicDocumentsSubFolder(u""), W(machine / "/var/lib/Velmora/"));
    EXPECT_TRUE(IsFolderAt(machine / "/var/lib/Velmora"));
    EXPECT_EQ(ShellUserLocalAppData(), W(machine.home() + "/.local/share"));

    const std::u16string temp = TempFolder();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.rfind(W(machine.root()), 0), 0u);
    EXPECT_EQ(TempSubFolder(u"Brand"), temp + u"Brand/");
    EXPECT_TRUE(IsDirectory(temp + u"Brand/"));
}

TEST(FolderQueriesTest, TheExecutableKnowsItsPathNameFolderAndVersion) {
    EXPECT_EQ(OwnFileName(), u"platform_tests");
    EXPECT_EQ(OwnModulePath(), ParentFolder(OwnModulePath()) + u"/platform_tests");
    EXPECT_EQ(OwnFileVersion(), FourPartVersion(KIV_PROJECT_VERSION));
    std::u16string text = u"untouched";
    EXPECT_TRUE(FileVersionText(W(KIV_VERSION_SAMPLE), text));
    EXPECT_EQ(text, u"1.2.3.4");
    text = u"untouched";
    EXPECT_FALSE(FileVersionText(u"/nonexistent/file", text));
    EXPECT_EQ(text, u"untouched");

    const std::u16string brand = u"kiv-test-brand-" + W(std::to_string(::getpid()));
    const std::u16string folder = ExeSubFolder(brand);
    EXPECT_EQ(folder, ParentFolder(OwnModulePath()) + u"/" + brand + u"/");
    EXPECT_TRUE(IsDirectory(folder));
    ::rmdir(WideToUtf8(folder).c_str());
}

TEST(FolderQueriesTest, PathPiecesAreCutAtTheLastSlash) {
    EXPECT_EQ(ParentFolder(u"/opt/Velmora/setup"), u"/opt/Velmora");
    EXPECT_EQ(ParentFolder(u"/opt/Velmora/"), u"/opt/Velmora");
    EXPECT_EQ(ParentFolder(u"setup"), u"");
    struct Case {
        const char* path;
        bool keepExtension;
        const char* name;
    };
    for (const Case& c :
         {Case{"/tmp/x/vlKIV.log.2024-01-01", true, "vlKIV.log.2024-01-01"},
          Case{"/tmp/x/vlKIV.log.2024-01-01", false, "vlKIV"}, Case{"setup.tar.gz", false, "setup"},
          Case{"/tmp/x/", true, ""}, Case{"/tmp/.hidden", false, ""}}) {
        EXPECT_EQ(FileNameOf(c.path, c.keepExtension), c.name) << c.path;
    }
}

TEST(ListFolderTest, ListsFilesAndFoldersDepthFirstWithoutEnteringLinks) {
    TempDir dir;
    ASSERT_TRUE(CreateFolderTree(W(dir / "sub/deeper")));
    WriteFileBytes(dir / "a.log", "");
    WriteFileBytes(dir / "sub/b.log", "");
    WriteFileBytes(dir / "sub/deeper/c.log", "");
    ASSERT_EQ(::symlink((dir / "sub").c_str(), (dir / "z-link").c_str()), 0);
    const std::string top = dir.path() + "/";

    const auto list = [&](bool recurse, bool folders) {
        std::vector<std::u16string> found;
        ListFolder(W(top), found, recurse, folders);
        std::vector<std::string> relative;
        for (const auto& path : found) {
            relative.push_back(WideToUtf8(path).substr(top.size()));
        }
        return relative;
    };
    EXPECT_EQ(list(false, false), (std::vector<std::string>{"a.log"}));
    EXPECT_EQ(list(false, true), (std::vector<std::string>{"a.log", "sub/", "z-link/"}));
    EXPECT_EQ(list(true, false), (std::vector<std::string>{"a.log", "sub/b.log", "sub/deeper/c.log"}));
    EXPECT_EQ(list(true, true), (std::vector<std::string>{"a.log", "sub/", "sub/b.log", "sub/deeper/",
                                                          "sub/deeper/c.log", "z-link/"}));
}

TEST(DiskQueriesTest, FreeSpaceAndDrivesAreReported) {
    TempDir dir;
    EXPECT_GT(DiskFreeBytes(W(dir.path())), 0u);
    // Other tests write to the same volume meanwhile: the two readings agree at least once in a few tries
    // when they are of one volume.
    bool sameVolume = false;
    for (int attempt = 0; attempt < 20 && !sameVolume; ++attempt) {
        sameVolume = DiskFreeBytes(W(dir / "not/yet/made")) == DiskFreeBytes(W(dir.path()));
    }
    EXPECT_TRUE(sameVolume) << "a folder still to be made is on its parent's volume";
    EXPECT_EQ(DiskFreeBytes(u""), 0u);
    std::vector<std::u16string> drives = {u"stale"};
    const int count = FixedDrives(drives);
    EXPECT_EQ(count, static_cast<int>(drives.size()));
    for (const auto& drive : drives) {
        EXPECT_EQ(drive.back(), u'/');
        EXPECT_TRUE(IsDirectory(drive));
    }
}

class ShortcutTest : public ::testing::Test {
  protected:
    std::string Desktop() const { return machine_.home() + "/Desktop"; }
    PrivateMachine machine_;
};

TEST_F(ShortcutTest, StartsTheInstallerFromItsFolder) {
    EXPECT_FALSE(CreateDesktopShortcut(u"setup", u"/opt/x")) << "no desktop folder, no shortcut";
    ASSERT_TRUE(CreateFolderTree(W(Desktop())));
    ASSERT_TRUE(CreateDesktopShortcut(u"VelmoraSetup_1001", u"/home/tester/Down loads/"));
    const std::string entry = ReadFileBytes(Desktop() + "/VelmoraSetup_1001.desktop");
    EXPECT_EQ(
        entry,
        "[Desktop Entry]\nType=Application\nVersion=1.0\nName=VelmoraSetup_1001\n"
        "Exec=\"/home/tester/Down loads/VelmoraSetup_1001\"\nPath=/home/tester/Down loads\nTerminal=false\n");
    struct stat info {};
    ASSERT_EQ(::stat((Desktop() + "/VelmoraSetup_1001.desktop").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0100, 0100u) << "desktops start only executable launchers";
}

TEST_F(ShortcutTest, QuotesCharactersThatTheLauncherWouldExpand) {
    ASSERT_TRUE(CreateFolderTree(W(Desktop())));
    ASSERT_TRUE(CreateDesktopShortcut(u"set\"up", u"/opt/$HOME/100%\\x"));
    const std::string entry = ReadFileBytes(Desktop() + "/set\"up.desktop");
    EXPECT_NE(entry.find("\nExec=\"/opt/\\\\$HOME/100%%\\\\\\\\x/set\\\\\"up\"\n"), std::string::npos)
        << entry;
    EXPECT_NE(entry.find("\nPath=/opt/$HOME/100%\\\\x\n"), std::string::npos) << entry;
}

TEST_F(ShortcutTest, FollowsTheUsersDesktopSettingAndIsRemovedByTheInstallersName) {
    ASSERT_TRUE(CreateFolderTree(W(machine_.home() + "/.config")));
    WriteFileBytes(machine_.home() + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    const std::string desktop = machine_.home() + "/Schreibtisch";
    ASSERT_TRUE(CreateFolderTree(W(desktop)));
    ASSERT_TRUE(CreateDesktopShortcut(OwnFileName(), ParentFolder(OwnModulePath())));
    EXPECT_TRUE(FileExists(desktop + "/platform_tests.desktop"));
    EXPECT_TRUE(RemoveDesktopShortcut());
    EXPECT_FALSE(FileExists(desktop + "/platform_tests.desktop"));
    EXPECT_FALSE(RemoveDesktopShortcut());
    EXPECT_TRUE(std::filesystem::is_empty(desktop)) << "no temporary file is left behind";
}

}  // namespace
