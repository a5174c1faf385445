// The front end's options: read through the installer's own argument rules, with every mistake refused
// before anything is installed.
#include "startup/front_end_options.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// The arguments after the program's path, as the entry hands them over.
CommandLineArgs Args(const std::vector<const char*>& arguments) {
    // The vector's size becomes the count and its data pointer the array, so the strings must
    // outlive the call; every caller here passes literals.
    return ParseArguments(static_cast<int>(arguments.size()), arguments.data());
}

// The fork keys, even `HostLang=-h`, are accepted next to the front-end options: a value after '='
// is not read as an option.
TEST(FrontEndOptionsTest, ReadsWhatTheUserAskedFor) {
    FrontEndOptions options;
    std::string problem;
    ASSERT_TRUE(
        ReadFrontEndOptions(Args({"--unattended", "--accept-terms", "--install-dir=/opt/Il mio=prodotto",
                                  "--lang=Italiano", "--launch", "--reinstall", "--with-companion",
                                  "--log=/var/log/kiv.log", "OnlyForkInstallDependent=1", "HostLang=-h"}),
                            options, problem))
        << problem;
    EXPECT_TRUE(options.unattended);
    EXPECT_TRUE(options.acceptTerms);
    EXPECT_TRUE(options.launch);
    EXPECT_TRUE(options.reinstall);
    EXPECT_EQ(options.logFile, u"/var/log/kiv.log");
    EXPECT_TRUE(options.withCompanion);
    EXPECT_FALSE(options.console);
    EXPECT_FALSE(options.help);
    // Only the first '=' splits the argument, so the folder keeps its own '='.
    EXPECT_EQ(options.installDir, u"/opt/Il mio=prodotto");
    EXPECT_EQ(options.language, u"Italiano");

    // The same options object is read again: `console` is set while `unattended` and `installDir`
    // return to their defaults, so each read starts fresh rather than merging into earlier values.
    ASSERT_TRUE(ReadFrontEndOptions(Args({"--console"}), options, problem));
    EXPECT_TRUE(options.console);
    EXPECT_FALSE(options.unattended);
    EXPECT_EQ(options.installDir, u"");
    // An empty argument list is valid and asks for nothing.
    ASSERT_TRUE(ReadFrontEndOptions(Args({}), options, problem));
    // With `--help` the rule that `--unattended` needs `--accept-terms` is not applied.
    ASSERT_TRUE(ReadFrontEndOptions(Args({"--unattended", "--help"}), options, problem))
        << "help asks nothing";
}

// The folder is taken in its normal form before anything checks it.
TEST(FrontEndOptionsTest, TheInstallFolderIsNormalBeforeAnyCheck) {
    // ".." at the root stays at the root ("/../../usr" gives "/usr"), and a trailing slash is
    // dropped except on "/" itself.
    const std::pair<const char*, const char16_t*> cases[] = {
        {"--install-dir=/opt/../etc/x", u"/etc/x"},
        {"--install-dir=//etc", u"/etc"},
        {"--install-dir=/home/u/./apps//Lumio/", u"/home/u/apps/Lumio"},
        {"--install-dir=/../../usr", u"/usr"},
        {"--install-dir=/", u"/"},
    };
    for (const auto& [argument, folder] : cases) {
        FrontEndOptions options;
        std::string problem;
        ASSERT_TRUE(ReadFrontEndOptions(Args({argument}), options, problem)) << problem;
        EXPECT_EQ(options.installDir, folder) << argument;
    }
}

TEST(FrontEndOptionsTest, RefusesWhatWouldInstallOtherwiseThanAsked) {
    struct Case {
        std::vector<const char*> arguments;
        const char* problemStart;
    };
    // A refused option is named only up to its '=' ("/DIR=/opt/x" gives "/DIR"); an empty value
    // and a missing '=' get the same message.
    const Case cases[] = {
        {{"--unattended"}, "--unattended installs without asking, so it needs --accept-terms"},
        {{"--unatended", "--accept-terms"}, "unknown option --unatended"},
        // Other installers' spellings are refused as well, not taken for the product's keys.
        {{"-unattended", "--accept-terms"}, "unknown option -unattended"},
        {{"-h"}, "unknown option -h"},
        {{"-"}, "unknown option -"},
        {{"/VERYSILENT"}, "unknown option /VERYSILENT"},
        {{"/DIR=/opt/x"}, "unknown option /DIR"},
        {{"/"}, "unknown option /"},
        {{"--install-dir="}, "--install-dir needs an absolute folder"},
        {{"--install-dir"}, "--install-dir needs an absolute folder"},
        {{"--install-dir=opt/x"}, "--install-dir needs an absolute folder"},
        {{"--install-dir=/home/u/new\nline"}, "--install-dir holds a control character"},
        {{"--install-dir=/home/u/\x1b[2J"}, "--install-dir holds a control character"},
        {{"--lang="}, "--lang needs a language name"},
        {{"--log="}, "--log needs an absolute file"},
        {{"--log=kiv.log"}, "--log needs an absolute file"},
        {{"--log=/var/log/"}, "--log needs an absolute file"},
        {{"--log=/var/log/kiv\n.log"}, "--log holds a control character"},
    };
    for (const Case& c : cases) {
        FrontEndOptions options;
        std::string problem;
        // `front()` labels the failure, so every case needs at least one argument.
        EXPECT_FALSE(ReadFrontEndOptions(Args(c.arguments), options, problem)) << c.arguments.front();
        // `rfind` at position 0 returns 0 only when `problem` begins with the expected text, so
        // anything after it may vary.
        EXPECT_EQ(problem.rfind(c.problemStart, 0), 0u) << problem;
    }
}

TEST(FrontEndOptionsTest, HelpListsEveryOption) {
    const std::string help = FrontEndHelp("kiv");
    for (const char* option :
         {"--console", "--unattended", "--accept-terms", "--install-dir=PATH", "--lang=NAME", "--launch",
          "--reinstall", "--with-companion", "--log=FILE", "--help"}) {
        // Only presence is checked, not order or the text around each option.
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

}  // namespace
