/*
 * Tests how LangCatalog picks a display language from Windows locale identifiers, maps display
 * names to package language codes, loads catalogue documents with brand substitution, and narrows
 * the language list to an offer. LangCatalog takes the system and the user locale identifier in
 * its constructor and writes three InitLangCode lines to the process log there, so every count or
 * last-line check of the log starts after those three. Tests that read the log derive from
 * CatalogLogTest, which points TMPDIR at a fresh temporary folder so each test writes its own log
 * and reads it back line by line.
 */
#include "catalog/lang_catalog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/locale_id.h"
#include "platform/process_log.h"
#include "testing/temp_dir.h"
#include "testing/test_log.h"

namespace {

// The two names differ only in their first character: a Latin P here, a Cyrillic letter in the
// next constant. Only this one is a supported display name, so GetLangCode gives RUS for it and
// falls back to ENG for the other.
constexpr std::u16string_view kRussianLatinP = u"P\u0443\u0441\u0441\u043A\u0438\u0439";
constexpr std::u16string_view kRussianCyrillic = u"\u0420\u0443\u0441\u0441\u043A\u0438\u0439";

// Routes the process log into a private folder and reads back its messages without time stamps and
// thread ids ("[INFO] - InitLangCode set: 31").
class CatalogLogTest : public ::testing::Test {
  protected:
    // The log lands under TMPDIR, which tmpdir_ has already set, because the fixture's members are
    // built before SetUp runs.
    void SetUp() override { ASSERT_TRUE(InitLog("vlKIV.log")); }
    void TearDown() override { ShutdownLog(); }

    std::vector<std::string> LogMessages() const {
        // Drops the bracketed time stamp and the thread id, which may be negative, and keeps the
        // level: "[t] [INFO] 1234 - x" becomes "[INFO] - x".
        static const std::regex prefix(R"(^\[[^\]]*\] (\[[A-Z]+\]) -?\d+ - )");
        std::vector<std::string> messages;
        // The log lives at <TMPDIR>/kiv-<effective uid>/Velmora/KIV/vlKIV.log; its backups are
        // read together with it.
        std::istringstream in(LogWithItsBackups(dir_.path() + "/kiv-" + std::to_string(::geteuid()) +
                                                "/Velmora/KIV/vlKIV.log"));
        for (std::string line; std::getline(in, line);) {
            messages.push_back(std::regex_replace(line, prefix, "$1 - "));
        }
        return messages;
    }

    // dir_ is declared before tmpdir_, so the folder exists before TMPDIR names it, and TMPDIR is
    // restored before the folder is removed.
    TempDir dir_;
    ScopedEnv tmpdir_{"TMPDIR", dir_.path()};
};

using InitLangCodeTest = CatalogLogTest;

TEST_F(InitLangCodeTest, LogsBothLocalesAndTheMatchedIndex) {
    // System locale 0x0410 and user locale 0x0C0A: the user's identifier decides. Both are logged
    // in decimal (1040 and 3082), followed by the matched table index 31.
    LangCatalog catalog(0x0410, 0x0C0A);
    EXPECT_EQ(catalog.CurrentLanguage(), u"Español");
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{"[INFO] - InitLangCode SystemDefaultLCID: 1040",
                                                       "[INFO] - InitLangCode GetUserDefaultLCID: 3082",
                                                       "[INFO] - InitLangCode set: 31"}));
}

TEST_F(InitLangCodeTest, UnknownUserLocaleKeepsEnglishAndLogsMinusOne) {
    LangCatalog catalog(0x0C0A, 0x0409);
    EXPECT_EQ(catalog.CurrentLanguage(), u"English");
    // 0x1000 matches no table entry, so the call returns false and logs -1 as the index.
    EXPECT_FALSE(catalog.InitLangCode(0x0C0A, 0x1000));
    EXPECT_EQ(LogMessages().back(), "[INFO] - InitLangCode set: -1");
}

TEST(InitLangCodeTableTest, FirstMatchingEntryDecides) {
    const struct {
        std::uint32_t lcid;
        std::u16string_view name;
    } cases[] = {
        {0x080C, u"Français"}, {0x0C0A, u"Español"},  {0x040A, u"Español"},  {0x001D, u"Svenska"},
        {0x0810, u"Italiano"}, {0x0C04, u"中文繁體"}, {0x1004, u"中文简体"}, {0x0819, kRussianLatinP},
        {0x2401, u"العربية"},  {0x0439, u"हिन्दी"},    {0x0804, u"中文简体"}, {0x0809, u"English"},
    };
    for (const auto& c : cases) {
        // Only the user identifier varies here. 0x0809 reaches English; 0x1004 and 0x0804 share
        // the simplified Chinese name, and 0x0C04 takes the traditional one.
        LangCatalog catalog(0, c.lcid);
        EXPECT_EQ(catalog.CurrentLanguage(), c.name) << std::hex << c.lcid;
    }
    // The neutral Swedish identifier sits at index 46, Spanish (Spain) at 31.
    EXPECT_EQ(LocaleLanguageTable()[46].lcid, 0x001Du);
    EXPECT_EQ(LocaleLanguageTable()[31].lcid, 0x0C0Au);
}

TEST(InitLangCodeTableTest, EveryLocaleLanguageIsOneOfTheSupportedLanguages) {
    // A name here that is not in the supported list would reach the package installer as "ENG".
    ASSERT_EQ(LocaleLanguageTable().size(), 74u);
    std::set<std::u16string_view> supported;
    for (const SupportedLanguage& language : SupportedLanguages()) {
        supported.insert(language.name);
    }
    // Twenty distinct names; a duplicate in SupportedLanguages would make this count smaller.
    ASSERT_EQ(supported.size(), 20u);
    for (const LocaleLanguage& entry : LocaleLanguageTable()) {
        EXPECT_TRUE(supported.count(entry.name)) << std::hex << entry.lcid;
        // Each entry must map to a code other than ENG, so no table entry may name English;
        // English is reached only when nothing matches.
        EXPECT_NE(LangCatalog::GetLangCode(entry.name), u"ENG");
    }
}

TEST(InitLangCodeTableTest, PosixLocalesReachTheirLanguage) {
    const struct {
        const char* locale;
        std::u16string_view name;
    } cases[] = {
        {"it_IT.UTF-8", u"Italiano"},
        {"es_CL.UTF-8", u"Español"},
        {"es_US.UTF-8", u"Español"},
        {"pt_PT.UTF-8", u"Português"},
        {"ru_RU.UTF-8", kRussianLatinP},
        {"zh_TW.UTF-8", u"中文繁體"},
        {"nl_BE.UTF-8", u"Dutch"},
        {"ta_IN", u"தமிழ்"},
        {"bn_BD", u"বাংলা"},
        {"ko_KR.UTF-8", u"한국어"},
        {"id_ID", u"Bahasa Indonesia"},
        {"en_US.UTF-8", u"English"},
        {"C", u"English"},
        {"pl_PL.UTF-8", u"English"},
    };
    for (const auto& c : cases) {
        // The POSIX name goes through LcidFromPosixLocale first. pl_PL keeps Polish's own
        // identifier, which no table entry matches, so English stays.
        LangCatalog catalog(0, LcidFromPosixLocale(c.locale));
        EXPECT_EQ(catalog.CurrentLanguage(), c.name) << c.locale;
    }
}

TEST(InitLangCodeTableTest, DefaultConstructionFollowsTheUserLocale) {
    // LC_ALL outranks the other locale variables, so the default constructor reads de_AT and lands
    // on Deutsch.
    ScopedEnv all("LC_ALL", "de_AT.UTF-8");
    LangCatalog catalog;
    EXPECT_EQ(catalog.CurrentLanguage(), u"Deutsch");
}

TEST(GetLangCodeTest, ComparesDisplayNamesExactly) {
    const struct {
        std::u16string_view name;
        std::u16string_view code;
    } cases[] = {
        {u"Français", u"FRA"},      {u"Français ", u"ENG"}, {u"français", u"ENG"}, {kRussianLatinP, u"RUS"},
        {kRussianCyrillic, u"ENG"}, {u"मराठी", u"INDMR"},   {u"Italiano", u"ITA"}, {u"English", u"ENG"},
        {u"中文繁體", u"CHA"},      {u"", u"ENG"},
    };
    for (const auto& c : cases) {
        // A trailing blank, a different letter case and an empty name all miss and fall back to
        // ENG.
        EXPECT_EQ(LangCatalog::GetLangCode(c.name), c.code);
    }
}

std::string CatalogDocument(const std::string& items) {
    // Wraps the item elements in the XML declaration and the Lang root that loadLangXML accepts.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Lang>\n" + items + "</Lang>\n";
}

using LoadLangXmlTest = CatalogLogTest;

TEST_F(LoadLangXmlTest, MissingAndEmptyItemsShowTheirNameOrNothing) {
    LangCatalog catalog(0, 0x0410);
    // The second argument takes the place of the embedded resource as the source of the document.
    ASSERT_TRUE(catalog.loadLangXML(
        u"Velmora", CatalogDocument("<item name=\"ok\">OK</item>\n<item name=\"retry\" />\n"
                                    "<item name=\"blank\"></item>\n"
                                    "<item name=\"tip\">l'{u}Informativa{/u} %s %02d</item>\n")));
    EXPECT_EQ(catalog.GetText(u"ok"), u"OK");
    EXPECT_EQ(catalog.GetTextOrEmpty(u"ok"), u"OK");
    EXPECT_EQ(catalog.GetText(u"tip"), u"l'{u}Informativa{/u} %s %02d");
    // A self-closing item, an empty item, an absent name and a case variant of a present name
    // ("OK" against "ok") all count as missing: GetText returns the name itself and GetTextOrEmpty
    // returns nothing.
    for (std::u16string_view name : {u"retry", u"blank", u"absent", u"OK"}) {
        EXPECT_EQ(catalog.GetText(name), name);
        EXPECT_EQ(catalog.GetTextOrEmpty(name), u"");
    }
    // Each load writes one log line, also when the document is passed in.
    EXPECT_EQ(LogMessages().back(), "[INFO] - loadLangXML");
}

TEST_F(LoadLangXmlTest, BrandReplacesTheMakerNameUnlessItIsTheMaker) {
    const struct {
        std::u16string_view brand;
        std::u16string_view tail;
        std::u16string_view twice;
    } cases[] = {
        {u"Velmora", u"di Velmora", u"VelmoraVelmora velmora"},
        {u"VELMORA", u"di Velmora", u"VelmoraVelmora velmora"},
        {u"velmora", u"di Velmora", u"VelmoraVelmora velmora"},
        {u"Acme", u"di Acme", u"AcmeAcme velmora"},
        {u"Velmora Labs", u"di Velmora Labs", u"Velmora LabsVelmora Labs velmora"},
        {u"", u"di ", u" velmora"},
    };
    for (const auto& c : cases) {
        LangCatalog catalog(0, 0);
        // Every occurrence of the maker name in its exact case is replaced, but lowercase
        // "velmora" is left alone. A brand equal to the maker name in any letter case leaves the
        // text unchanged, and an empty brand removes the name.
        ASSERT_TRUE(catalog.loadLangXML(
            c.brand, CatalogDocument("<item name=\"tail\">di Velmora</item>"
                                     "<item name=\"twice\">VelmoraVelmora velmora</item>")));
        EXPECT_EQ(catalog.GetTextOrEmpty(u"tail"), c.tail);
        EXPECT_EQ(catalog.GetTextOrEmpty(u"twice"), c.twice);
    }
}

TEST_F(LoadLangXmlTest, LaterItemOfTheSameNameWins) {
    LangCatalog catalog(0, 0);
    ASSERT_TRUE(catalog.loadLangXML(
        u"Velmora",
        CatalogDocument(
            "<item name=\"a\">first</item><item name=\"b\">b</item><item name=\"a\">second</item>")));
    // When a name repeats, the last item's text is kept.
    EXPECT_EQ(catalog.GetText(u"a"), u"second");
    EXPECT_EQ(catalog.GetText(u"b"), u"b");
}

TEST_F(LoadLangXmlTest, RejectsDocumentsItCannotTrust) {
    const char* documents[] = {
        "",
        "plain text, no markup",
        "<Lang><item name=\"a\">x</Lang>",                // item not ended
        "<Lang><item name=\"a\">x</item></Lang><Lang/>",  // two roots
        "<Texts><item name=\"a\">x</item></Texts>",       // another root
    };
    LangCatalog catalog(0, 0);
    // A first good load sets a baseline that each failed load below must leave untouched.
    ASSERT_TRUE(catalog.loadLangXML(u"Velmora", CatalogDocument("<item name=\"kept\">kept</item>")));
    for (const char* document : documents) {
        // A rejected document adds none of its items and keeps the earlier texts.
        EXPECT_FALSE(catalog.loadLangXML(u"Velmora", document)) << document;
        EXPECT_EQ(catalog.GetTextOrEmpty(u"a"), u"") << document;
        EXPECT_EQ(catalog.GetTextOrEmpty(u"kept"), u"kept");
    }
    // Three lines of InitLangCode, then one per load.
    EXPECT_EQ(LogMessages().size(), 3u + 1u + std::size(documents));
}

TEST_F(LoadLangXmlTest, AnExecutableWithoutTheCatalogueResourceFails) {
    // This test executable embeds no resources at all.
    LangCatalog catalog(0, 0);
    // Without the resource the load fails, but it still writes its log line.
    EXPECT_FALSE(catalog.loadLangXML(u"Velmora"));
    EXPECT_EQ(LogMessages().back(), "[INFO] - loadLangXML");
}

// Returns the names in SupportedLanguages order, which is also the order FilterLanglist keeps in
// the list.
std::vector<std::u16string> AllLanguageNames() {
    std::vector<std::u16string> names;
    for (const SupportedLanguage& language : SupportedLanguages()) {
        names.emplace_back(language.name);
    }
    return names;
}

// languages is the offered comma-separated list, current is the catalogue's language before
// filtering and selectLang is the caller's choice; the expected fields follow.
struct FilterCase {
    const char* label;
    std::u16string_view languages;
    std::u16string_view current;
    std::u16string_view selectLang;
    std::vector<std::u16string> entries;  // empty here means all twenty
    std::u16string_view expectedCurrent;
    std::u16string_view expectedSelect;
    int expectedIndex;
};

TEST(FilterLanglistTest, ReconcilesTheWantedLanguageWithTheOfferedOnes) {
    // The filtered list follows the supported order, not the offer's order. When the current
    // language is not offered, it becomes the first offered name, even an unsupported one such as
    // Klingon. The selected index points into the list: Deutsch at 1 after English, Svenska at 14
    // and Italiano at 3 in the full list.
    const FilterCase cases[] = {
        {"current language not offered",
         u"English,Deutsch",
         u"Italiano",
         u"Italiano",
         {u"English", u"Deutsch"},
         u"English",
         u"English",
         0},
        {"offered in another order",
         u"Deutsch,English",
         u"Italiano",
         u"Italiano",
         {u"English", u"Deutsch"},
         u"Deutsch",
         u"Deutsch",
         1},
        {"blanks around names",
         u" Deutsch , Italiano ,",
         u"Italiano",
         u"Italiano",
         {u"Deutsch", u"Italiano"},
         u"Italiano",
         u"Italiano",
         1},
        {"empty list keeps all", u"", u"Italiano", u"Svenska", {}, u"Italiano", u"Svenska", 14},
        {"only separators keep all", u" , ,", u"Italiano", u"Italiano", {}, u"Italiano", u"Italiano", 3},
        {"nothing offered is supported",
         u"Klingon",
         u"Italiano",
         u"Italiano",
         {u"__none__"},
         u"Klingon",
         u"Klingon",
         -1},
        {"choice outside the offer stays unselected",
         u"Deutsch,English",
         u"English",
         u"Italiano",
         {u"English", u"Deutsch"},
         u"English",
         u"Italiano",
         -1},
        {"exact names only",
         u"deutsch,English",
         u"Deutsch",
         u"Deutsch",
         {u"English"},
         u"deutsch",
         u"deutsch",
         -1},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.label);
        LangCatalog catalog(0, 0);
        catalog.SetCurrentLanguage(std::u16string(c.current));
        LanguageListModel list;
        // A stale entry shows that FilterLanglist replaces the list instead of appending to it.
        list.entries = {u"stale"};
        const std::u16string selected =
            FilterLanglist(catalog, c.languages, std::u16string(c.selectLang), list);
        std::vector<std::u16string> expected = c.entries.empty() ? AllLanguageNames() : c.entries;
        // "__none__" stands for an empty expected list, because an empty entries field already
        // means all twenty names.
        if (expected == std::vector<std::u16string>{u"__none__"}) {
            expected.clear();
        }
        EXPECT_EQ(list.entries, expected);
        EXPECT_EQ(catalog.CurrentLanguage(), c.expectedCurrent);
        EXPECT_EQ(selected, c.expectedSelect);
        EXPECT_EQ(list.selected, c.expectedIndex);
    }
}

using FilterLanglistLogTest = CatalogLogTest;

TEST_F(FilterLanglistLogTest, LogsTheReplacedEntryAndTheSelection) {
    LangCatalog catalog(0, 0x0410);
    LanguageListModel list;
    EXPECT_EQ(FilterLanglist(catalog, u"English,Deutsch", u"Italiano", list), u"English");
    const std::vector<std::string> messages = LogMessages();
    ASSERT_GE(messages.size(), 2u);
    // 3 is Italiano's place in the full supported list, the entry being replaced; 0 is English's
    // place in the filtered list.
    EXPECT_EQ(messages[messages.size() - 2], "[INFO] - FilterLanglist set: 3");
    EXPECT_EQ(messages.back(), "[INFO] - FilterLanglist select: 0");
}

TEST(CurrentLanguageTest, WorkerAndWindowMayTouchItAtOnce) {
    // The start-up worker filters the list while the window thread reads the choice.
    LangCatalog catalog(0, 0x0410);
    // The worker keeps changing the current language through FilterLanglist while this thread
    // reads and sets it; the name read must never be empty.
    std::thread worker([&catalog] {
        for (int i = 0; i < 200; ++i) {
            LanguageListModel list;
            FilterLanglist(catalog, i % 2 ? u"English" : u"Deutsch", u"Italiano", list);
        }
    });
    for (int i = 0; i < 200; ++i) {
        const std::u16string name = catalog.CurrentLanguage();
        EXPECT_FALSE(name.empty());
        catalog.SetCurrentLanguage(u"Italiano");
    }
    worker.join();
}

}  // namespace
