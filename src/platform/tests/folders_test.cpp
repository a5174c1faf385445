#include "platform/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/text_convert.h"
#include "testing/temp_dir.h"

namespace {

TEST(TempFolderTest, CreatesAPrivateFolderOfTheUser) {
    TempDir dir;
    ScopedEnv tmpdir("TMPDIR", dir.path() + "/");
    const std::string expected = dir.path() + "/kiv-" + std::to_string(::geteuid()) + "/";
    EXPECT_EQ(WideToUtf8(TempFolder()), expected);
    struct stat info {};
    ASSERT_EQ(::lstat(expected.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(WideToUtf8(TempFolder()), expected) << "an existing private folder is taken again";
}

TEST(TempFolderTest, RefusesAFolderThatOthersCouldHaveMade) {
    TempDir dir;
    ScopedEnv tmpdir("TMPDIR", dir.path());
    const std::string name = dir.path() + "/kiv-" + std::to_string(::geteuid());

    ASSERT_EQ(::mkdir((dir / "target").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((dir / "target").c_str(), name.c_str()), 0);
    EXPECT_EQ(TempFolder(), u"") << "symlink";
    ASSERT_EQ(::unlink(name.c_str()), 0);

    ASSERT_EQ(::mkdir(name.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(name.c_str(), 0777), 0);
    EXPECT_EQ(TempFolder(), u"") << "open to others";
    ASSERT_EQ(::rmdir(name.c_str()), 0);

    WriteFileBytes(name, "not a folder");
    EXPECT_EQ(TempFolder(), u"") << "a file";
}

TEST(CreatePrivateFolderTreeTest, CreatesMissingParents) {
    TempDir dir;
    EXPECT_TRUE(CreatePrivateFolderTree(dir / "a/b/c/"));
    EXPECT_TRUE(CreatePrivateFolderTree(dir / "a/b/c"));
    WriteFileBytes(dir / "file", "");
    EXPECT_FALSE(CreatePrivateFolderTree(dir / "file/sub"));
    EXPECT_FALSE(CreatePrivateFolderTree(""));
}

TEST(OwnModulePathTest, NamesTheRunningProgram) {
    EXPECT_NE(OwnModulePathUtf8().find("platform_tests"), std::string::npos);
}

}  // namespace
