// The texts the package installers and the fork instance are started with, and the host information file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "foundation/text_convert.h"
#include "install/install_params.h"
#include "platform/folders.h"
#include "testing/temp_dir.h"

namespace {

// Every piece except SilentPiece and kDotNetInstallerParams starts with a blank, so the pieces
// join straight into one command line that SilentPiece opens.
TEST(CommandPieces, EachPieceReadsAsThePackageInstallerExpects) {
    EXPECT_EQ(SilentPiece(u"it"), u"/VERYSILENT /NOPAGE /LANG=it");
    EXPECT_EQ(LogPiece(InstallerLogPath(u"/tmp/kiv-0/", u"Velmora Lumio")),
              u" /LOG=\"/tmp/kiv-0/KIV-Velmora Lumio.log\"");
    // FolderPiece writes the folder twice, once quoted as its own word after "/installpath:" and
    // once inside /DIR=, and keeps the final '/' as given.
    EXPECT_EQ(FolderPiece(u"/opt/Velmora/Lumio/"),
              u" /installpath: \"/opt/Velmora/Lumio/\" /DIR=\"/opt/Velmora/Lumio/\"");
    // An empty folder still yields both switches with empty quotes, unlike the log and host
    // information pieces, which vanish when their path is empty.
    EXPECT_EQ(FolderPiece(u""), u" /installpath: \"\" /DIR=\"\"");
    // The handle is written in upper-case hexadecimal without a prefix: 0x1A2B reads as 1A2B, and
    // 0 as a plain 0.
    EXPECT_EQ(WindowPiece(0x1A2B), u" /KIVWIN=1A2B");
    EXPECT_EQ(WindowPiece(0), u" /KIVWIN=0");
    EXPECT_EQ(ProductPiece(10734), u" /PID=10734");
    // The extra arguments go in unquoted, so the '=' inside them stays as it is.
    EXPECT_EQ(ExtraArgumentsPiece(u"tok=1"), u" /TOKEN_PRODUCTINSTALL_ARG=tok=1");
    EXPECT_EQ(HostInfoPiece(u"/tmp/a b.txt"), u" /HOSTINFOPATH=\"/tmp/a b.txt\"");
    EXPECT_EQ(kDotNetInstallerParams, u"/VERYSILENT /NOPAGE ");
}

// Without a temporary folder no file name is made at all: a bare name would be relative to wherever the
// installer or the package installer happens to run.
TEST(CommandPieces, NoTemporaryFolderMeansNoPathAndNoPiece) {
    EXPECT_EQ(InstallerLogPath(u"", u"Velmora Lumio"), u"");
    EXPECT_EQ(LogPiece(InstallerLogPath(u"", u"Velmora Lumio")), u"");
    EXPECT_EQ(HostInfoPath(u"", 0), u"");
    EXPECT_EQ(HostInfoPiece(HostInfoPath(u"", 0)), u"");
}

TEST(CommandPieces, ProductFolderIsPlainConcatenation) {
    struct Case {
        std::u16string installPath;
        std::u16string expected;
    };
    // ProductInstallFolder adds no separator of its own: each case is installPath, then brand,
    // '/', product, '/'.
    const Case cases[] = {
        {u"/srv/apps/", u"/srv/apps/Velmora/Fixara/"},
        // Without its final '/', the brand is glued to the last folder name.
        {u"/srv/apps", u"/srv/appsVelmora/Fixara/"},
        {u"", u"Velmora/Fixara/"},
    };
    for (const auto& c : cases) {
        // The streamed install path names the failing case in the test output.
        EXPECT_EQ(ProductInstallFolder(c.installPath, u"Velmora", u"Fixara"), c.expected)
            << WideToUtf8(c.installPath);
    }
}

TEST(CommandPieces, ForkArgumentsCarryTheHostValues) {
    // 0x7FFFFFFF is printed in decimal as 2147483647, unlike WindowPiece's hexadecimal.
    const auto arguments = ForkArguments(u"Italiano", u"3.2.1.5", 0x7FFFFFFF);
    const std::vector<std::string> expected = {"OnlyForkInstallDependent=1", "HostLang=Italiano",
                                               "HostVersion=3.2.1.5", "HostHwnd=2147483647"};
    EXPECT_EQ(arguments, expected);
    // Only the program path is quoted, since it holds a blank; the arguments follow it separated
    // by single blanks.
    EXPECT_EQ(ForkCommandLine(u"/opt/my kiv/kiv", arguments),
              u"\"/opt/my kiv/kiv\" OnlyForkInstallDependent=1 HostLang=Italiano HostVersion=3.2.1.5 "
              u"HostHwnd=2147483647");
    // A language name with a blank stays one argument.
    EXPECT_EQ(ForkArguments(u"Portugu\u00eas do Brasil", u"", 5)[1], "HostLang=Portugu\xc3\xaas do Brasil");
}

TEST(HostInfoFile, IsOneUtf16LittleEndianLineWithoutByteOrderMark) {
    TempDir dir;
    const std::string folder = dir / "m\xc3\xa9moire et espaces/";
    ASSERT_TRUE(CreatePrivateFolderTree(folder));
    const std::u16string path = HostInfoPath(Utf8ToWide(folder), 0);
    // 13 is the length of "kiv_fork_orb_", so the name starts with that prefix directly inside the
    // folder.
    EXPECT_EQ(path.substr(0, Utf8ToWide(folder).size() + 13), Utf8ToWide(folder) + u"kiv_fork_orb_");
    EXPECT_EQ(path.substr(path.size() - 4), u".txt");

    // The quotes inside the language name check that they come out escaped with a backslash in the
    // JSON text.
    HostInfo info{u"10734", u"3.2.1.5", u"1.0.0.0", u"Fran\u00e7ais \"q\""};
    ASSERT_TRUE(WriteHostInfoFile(path, info));
    const std::string bytes = ReadFileBytes(WideToUtf8(path));
    const std::u16string expected =
        u"{\"product_id\":\"10734\",\"prodcutver\":\"3.2.1.5\",\"kivversion\":\"1.0.0.0\","
        u"\"selectlang\":\"Fran\u00e7ais \\\"q\\\"\"}";
    // Two bytes for each UTF-16 unit; a byte-order mark would add two more and fail this check.
    ASSERT_EQ(bytes.size(), expected.size() * 2);
    EXPECT_EQ(bytes.substr(0, 2), std::string("{\0", 2));  // no byte-order mark
    std::u16string read;
    // Each byte pair is read little-endian: the low byte first, the high byte shifted up by 8.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        read += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    EXPECT_EQ(read, expected);
}

TEST(HostInfoFile, ReplacesASymlinkInsteadOfWritingThroughIt) {
    TempDir dir;
    const std::string victim = dir / "victim";
    WriteFileBytes(victim, "keep");
    const std::string link = dir / "kiv_fork_orb_1.txt";
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_TRUE(WriteHostInfoFile(Utf8ToWide(link), HostInfo{}));
    // The target keeps its bytes while the link's path now holds the written text, so the write
    // replaced the link instead of following it.
    EXPECT_EQ(ReadFileBytes(victim), "keep");
    EXPECT_FALSE(ReadFileBytes(link).empty());
}

TEST(HostInfoFile, MissingFolderGivesFalse) {
    TempDir dir;
    // A missing parent folder is not created; the write fails.
    EXPECT_FALSE(WriteHostInfoFile(Utf8ToWide(dir / "missing/kiv_fork_orb_1.txt"), HostInfo{}));
}

}  // namespace
