// The catalogue that this build embeds holds every text the windows and the terminal look up, with the
// conversions their callers fill in and markup only where the control draws it.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "catalog/catalog_format.h"
#include "catalog/lang_catalog.h"
#include "foundation/text_convert.h"
#include "foundation/xml_document.h"
#include "platform/resources.h"

namespace {

enum class Markup { Off, On };

struct UsedItem {
    std::u16string_view name;
    const char* conversions;  // what the caller fills in; nullptr when the text is shown as it is
    Markup markup = Markup::Off;
};

// Every item the windows and the terminal look up, with what the caller does with it.
constexpr UsedItem kUsedItems[] = {
    // Start page and its agreement line
    {u"Btn_Install", nullptr},
    {u"Btn_Modify", nullptr},
    {u"Lbl_InstallFolder", nullptr},
    {u"Lbl_selectlang", nullptr},
    {u"Lbl_Install_Orb", nullptr},
    {u"main_privacy_tip", nullptr},
    {u"privacy_wnd_privacy", nullptr, Markup::On},
    {u"privacy_wnd_and", nullptr},
    {u"privacy_wnd_eula", nullptr},
    {u"main_privacy_tip_tail", nullptr},
    // Privacy box
    {u"privacy_wnd_title", nullptr},
    {u"privacy_wnd_tip", nullptr},
    {u"privacy_wnd_tip_tail", nullptr},
    {u"privacy_wnd_agree_install", nullptr},
    {u"privacy_wnd_not_agree", nullptr},
    // Progress page: minutes and seconds left
    {u"downloading_tip", nullptr},
    {u"installing_tip", nullptr},
    {u"new_download_time_tip", "dd"},
    {u"new_install_time_tip", "dd"},
    // Finish page
    {u"Btn_Run", nullptr},
    {u"Lbl_offlineInstaller", nullptr},
    // Failure page
    {u"install_failed", nullptr},
    {u"if_install_failed_tip", nullptr},
    {u"check_network", nullptr},
    {u"check_disk", nullptr},
    {u"retry", nullptr},
    {u"download_pkg", nullptr},
    {u"report_contact_tip", nullptr},
    {u"contact_tip", nullptr},
    {u"remark_tip", nullptr},
    {u"get_help", nullptr},
    {u"send_error_report", nullptr},
    // Tray: product name; product name, percentage and its "%" sign
    {u"TrayIconTip1", "s"},
    {u"TrayIconTip2", "sds"},
    {u"TrayIconTip3", "s"},
    {u"TrayMenuTxt", nullptr},
    // Message boxes: titles, buttons, texts; the running program's file name
    {u"information", nullptr},
    {u"warning", nullptr},
    {u"error", nullptr},
    {u"install_error", nullptr},
    {u"ok", nullptr},
    {u"cancel", nullptr},
    {u"change_install_location", nullptr},
    {u"clean_disk", nullptr},
    {u"tipmsg_close", nullptr},
    {u"tipmsg_installed", nullptr},
    {u"tipmsg_adminpath", nullptr},
    {u"product_is_running_tip", "s"},
    {u"unavailable_dir_tip", nullptr},
    {u"not_enough_disk_space", nullptr},
    {u"change_dir_or_clean_disk", nullptr},
    {u"errmsg_pathnoexist", nullptr},
    {u"reported_tip", nullptr},
    {u"report_not_sent", nullptr},
    {u"not_support_x86", nullptr},
    {u"SelectFolderTip", nullptr},
    // The terminal: the number of choices; the offer's text; the language asked for and the one used; the
    // download's result code or the package installer's exit code
    {u"console_choose", "d"},
    {u"console_press_enter", nullptr},
    {u"console_folder_prompt", nullptr},
    {u"console_companion_add", "s"},
    {u"console_companion_leave_out", "s"},
    {u"console_box_closed", nullptr},
    {u"console_starting_product", nullptr},
    {u"console_closing", nullptr},
    {u"console_sending_report", nullptr},
    {u"console_cancelled", nullptr},
    {u"console_not_started", nullptr},
    {u"console_not_started_installed", nullptr},
    {u"console_download_failed", "d"},
    {u"console_installer_failed", "d"},
    {u"console_language_not_offered", "ss"},
    {u"console_language_unknown", "s"},
    {u"console_terms_not_accepted", nullptr},
    {u"console_no_window", nullptr},
};

std::string Narrow(std::u16string_view text) {
    return WideToUtf8(text);
}

class EmbeddedCatalogTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(catalog_.loadLangXML(u"Velmora")); }
    LangCatalog catalog_{0, 0};
};

TEST_F(EmbeddedCatalogTest, EveryUsedItemHasTextWithTheConversionsItsCallerFills) {
    for (const UsedItem& item : kUsedItems) {
        SCOPED_TRACE(Narrow(item.name));
        const std::u16string text = catalog_.GetTextOrEmpty(item.name);
        EXPECT_FALSE(text.empty());
        if (item.conversions != nullptr) {
            EXPECT_EQ(CatalogPlaceholders(text), item.conversions);
        } else {
            // Shown as it is: a percent sign would stay on screen doubled or as a conversion.
            EXPECT_EQ(text.find(u'%'), std::u16string::npos);
        }
    }
}

TEST_F(EmbeddedCatalogTest, MarkupOnlyWhereTheControlDrawsIt) {
    const std::regex tag(R"(\{.*?\})");
    const std::regex knownTag(R"(\{(/?[ul]|/[fc]|f \d+|c #[0-9a-fA-F]{6})\})");
    for (const UsedItem& item : kUsedItems) {
        SCOPED_TRACE(Narrow(item.name));
        const std::string text = Narrow(catalog_.GetTextOrEmpty(item.name));
        if (item.markup == Markup::Off) {
            EXPECT_EQ(text.find_first_of("{}"), std::string::npos) << text;
            continue;
        }
        for (auto it = std::sregex_iterator(text.begin(), text.end(), tag); it != std::sregex_iterator();
             ++it) {
            EXPECT_TRUE(std::regex_match(it->str(), knownTag)) << it->str();
        }
        // What remains after the tags is what gets measured and read.
        const std::string plain = std::regex_replace(text, tag, "");
        EXPECT_FALSE(plain.empty());
        EXPECT_EQ(plain.find_first_of("{}"), std::string::npos);
    }
}

TEST(EmbeddedCatalogDocumentTest, HoldsEachUsedNameOnceAndNothingElse) {
    const std::string_view bytes = FindEmbeddedResource(LangCatalog::kResourceType, LangCatalog::kResourceId);
    CXmlDocument document;
    ASSERT_TRUE(document.SetDocument(CXmlDocument::DecodeUtf8(bytes))) << Narrow(document.GetResult());
    ASSERT_TRUE(document.FindElement(u"Lang"));
    ASSERT_TRUE(document.EnterElement());
    std::map<std::u16string, int> seen;
    while (document.FindElement(u"item")) {
        ++seen[document.GetAttribute(u"name")];
    }
    std::set<std::u16string> used;
    for (const UsedItem& item : kUsedItems) {
        used.insert(std::u16string(item.name));
    }
    for (const auto& [name, count] : seen) {
        EXPECT_EQ(count, 1) << "repeated: " << Narrow(name);
        EXPECT_TRUE(used.count(name)) << "not used by any window or the terminal: " << Narrow(name);
    }
    EXPECT_EQ(seen.size(), used.size());
}

TEST(EmbeddedCatalogBrandTest, AnotherBrandTakesTheMakersPlace) {
    LangCatalog catalog(0, 0);
    ASSERT_TRUE(catalog.loadLangXML(u"Acme"));
    for (const UsedItem& item : kUsedItems) {
        EXPECT_EQ(catalog.GetTextOrEmpty(item.name).find(u"Velmora"), std::u16string::npos)
            << Narrow(item.name);
    }
}

}  // namespace
