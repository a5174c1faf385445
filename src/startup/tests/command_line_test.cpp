#include "startup/command_line.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandLineTest, SplitsEachArgumentAtItsFirstEquals) {
    const auto args = ParseCommandLine(
        "kiv.exe OnlyForkInstallDependent=1 HostLang=Italiano url=http://x/?a=b HostHwnd= flag "
        "HostLang=Español onlyforkinstalldependent=0 \"HostVersion=1.2 beta\"");
    EXPECT_EQ(ArgValue(args, u"OnlyForkInstallDependent"), u"1");
    EXPECT_EQ(ArgValue(args, u"onlyforkinstalldependent"), u"0");
    EXPECT_EQ(ArgValue(args, u"HostLang"), u"Español");
    EXPECT_EQ(ArgValue(args, u"url"), u"http://x/?a=b");
    EXPECT_EQ(ArgValue(args, u"HostVersion"), u"1.2 beta");
    EXPECT_TRUE(args.count(u"HostHwnd"));
    EXPECT_EQ(ArgValue(args, u"HostHwnd"), u"");
    EXPECT_TRUE(args.count(u"flag"));
    EXPECT_TRUE(args.count(u"kiv.exe"));
    EXPECT_EQ(ArgValue(args, u"missing"), u"");
}

TEST(CommandLineTest, EmptyCommandLineNamesOnlyTheProgram) {
    const auto args = ParseCommandLine("");
    ASSERT_EQ(args.size(), 1u);
    EXPECT_NE(args.begin()->first.find(u"startup_tests"), std::u16string::npos);
}

TEST(CommandLineTest, ArgumentsSplitBySystemKeepEveryCharacter) {
    const char* argv[] = {"/opt/kiv", "HostLang=a b=c", "x", "HostLang=\"quoted\""};
    const auto args = ParseArguments(4, argv);
    EXPECT_EQ(ArgValue(args, u"HostLang"), u"\"quoted\"");
    EXPECT_TRUE(args.count(u"/opt/kiv"));
    EXPECT_TRUE(args.count(u"x"));
}

}  // namespace
