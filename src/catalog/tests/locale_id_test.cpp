/*
 * Tests how POSIX locale names become Windows locale identifiers, which environment variable
 * supplies the user's locale, and how LANG is read from a shell-style locale file.
 */
#include "platform/locale_id.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace {

// One locale string and the identifier that LcidFromPosixLocale must return for it.
struct LocaleCase {
    const char* locale;
    std::uint32_t lcid;
};

class LcidFromPosixLocaleTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LcidFromPosixLocaleTest, MapsToTheWindowsIdentifier) {
    EXPECT_EQ(LcidFromPosixLocale(GetParam().locale), GetParam().lcid) << GetParam().locale;
}

// The codeset after '.' and the modifier after '@' are dropped, letter case does not matter and
// '-' works like '_'. sr_RS with @latin gives 0x1000, the same value an unknown language such as
// xx_YY gets.
INSTANTIATE_TEST_SUITE_P(
    Locales, LcidFromPosixLocaleTest,
    ::testing::Values(
        // Country entries, with codeset and modifier ignored and letter case free.
        LocaleCase{"es_ES.UTF-8", 0x0C0A}, LocaleCase{"it_IT", 0x0410}, LocaleCase{"it_CH.utf8", 0x0810},
        LocaleCase{"de_DE@euro", 0x0407}, LocaleCase{"sr_RS.UTF-8@latin", 0x1000},
        LocaleCase{"fr_CA", 0x0C0C}, LocaleCase{"pt_BR.UTF-8", 0x0416}, LocaleCase{"sv_FI", 0x081D},
        LocaleCase{"ar_EG", 0x0C01}, LocaleCase{"es_MX", 0x080A}, LocaleCase{"en_GB.UTF-8", 0x0809},
        LocaleCase{"ES_es", 0x0C0A}, LocaleCase{"it-IT", 0x0410},
        // Chinese follows the script of the region.
        LocaleCase{"zh_TW.UTF-8", 0x0404}, LocaleCase{"zh_HK", 0x0C04}, LocaleCase{"zh_MO", 0x0C04},
        LocaleCase{"zh_CN", 0x0804}, LocaleCase{"zh_SG", 0x1004}, LocaleCase{"zh", 0x0804},
        // A language whose country has no number takes the language's main one.
        LocaleCase{"es_US.UTF-8", 0x0C0A}, LocaleCase{"bn_BD", 0x0445}, LocaleCase{"fr", 0x040C},
        LocaleCase{"en_NG", 0x0409}, LocaleCase{"ru_UA", 0x0419},
        // No language at all is the C locale: English (United States).
        LocaleCase{"C", 0x0409}, LocaleCase{"POSIX", 0x0409}, LocaleCase{"C.UTF-8", 0x0409},
        LocaleCase{"", 0x0409},
        // Languages outside the installer's table keep their own number, or none.
        LocaleCase{"pl_PL.UTF-8", 0x0415}, LocaleCase{"xx_YY", 0x1000}, LocaleCase{"fil_PH", 0x1000}));

// An empty variable counts as unset; LC_ALL comes first, then LC_MESSAGES, then LANG, as the
// nested scopes show.
TEST(UserPosixLocaleTest, TakesTheFirstNonEmptyOfLcAllLcMessagesAndLang) {
    ScopedEnv all("LC_ALL", "");
    ScopedEnv messages("LC_MESSAGES", "");
    ScopedEnv lang("LANG", "it_IT.UTF-8");
    EXPECT_EQ(UserPosixLocale(), "it_IT.UTF-8");
    EXPECT_EQ(UserDefaultLcid(), 0x0410u);
    {
        ScopedEnv messagesSet("LC_MESSAGES", "de_AT.UTF-8");
        EXPECT_EQ(UserDefaultLcid(), 0x0C07u);
        ScopedEnv allSet("LC_ALL", "es_AR.UTF-8");
        EXPECT_EQ(UserDefaultLcid(), 0x2C0Au);
    }
    // With all three variables empty the C locale applies, which gives 0x0409.
    ScopedEnv noLang("LANG", "");
    EXPECT_EQ(UserDefaultLcid(), 0x0409u);
}

TEST(LangFromLocaleFileTest, ReadsLangAsTheShellWould) {
    TempDir dir;
    const struct {
        const char* content;
        const char* lang;
    } cases[] = {
        {"LANG=it_IT.UTF-8\n", "it_IT.UTF-8"},
        {"# generated\nLANGUAGE=fr_FR:en\nLANG=\"es_ES.UTF-8\"\nLC_TIME=C\n", "es_ES.UTF-8"},
        {"export LANG='de_CH.UTF-8'\r\n", "de_CH.UTF-8"},
        {"LANG=en_US.UTF-8\nLANG=sv_SE.UTF-8\n", "sv_SE.UTF-8"},
        {"LC_ALL=C\n#LANG=ja_JP.UTF-8\n", ""},
        {"", ""},
    };
    // Quotes and a leading export are stripped, a trailing CR is dropped, the last LANG assignment
    // wins, and commented lines or other variables such as LANGUAGE are ignored.
    for (const auto& c : cases) {
        WriteFileBytes(dir / "locale", c.content);
        EXPECT_EQ(LangFromLocaleFile(dir / "locale"), c.lang) << c.content;
    }
    // A file that does not exist gives an empty result.
    EXPECT_EQ(LangFromLocaleFile(dir / "missing"), "");
}

}  // namespace
