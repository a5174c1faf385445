/*
 * Holds the installer's language tables and its text catalogue. The constructors pick a current
 * language by looking up the user locale identifier in the ordered locale table. loadLangXML fills
 * the item map from the children of a "Lang" root and puts the brand in place of the maker name;
 * GetText and GetTextOrEmpty read that map. FilterLanglist builds the drop-down model from the
 * supported table and may change the current language, which a mutex guards because more than one
 * thread reads and writes it.
 */
#include "catalog/lang_catalog.h"

#include <algorithm>

#include "foundation/log.h"
#include "foundation/text_values.h"
#include "foundation/threads.h"
#include "foundation/xml_document.h"
#include "platform/locale_id.h"
#include "platform/resources.h"
#include "platform/system_queries.h"

namespace {

// These display names are the keys of the whole scheme: the locale table, FilterLanglist,
// GetLangCode and IsSupportedLanguage all compare against them unit for unit.
constexpr SupportedLanguage kSupportedLanguages[] = {
    {u"English", u"ENG"},
    {u"Deutsch", u"DEU"},
    {u"Français", u"FRA"},
    {u"Italiano", u"ITA"},
    {u"Português", u"PTG"},
    {u"Español", u"ESP"},
    {u"Dutch", u"NLD"},
    // The first letter is a Latin P, as the product configurations and run configurations of the
    // maker's other releases write it; a Cyrillic one would match nothing they stored.
    {u"P\u0443\u0441\u0441\u043A\u0438\u0439", u"RUS"},
    {u"日本語", u"JPN"},
    {u"中文繁體", u"CHA"},
    {u"中文简体", u"CHS"},
    {u"العربية", u"ARA"},
    {u"한국어", u"KOR"},
    {u"Bahasa Indonesia", u"INA"},
    {u"Svenska", u"SWE"},
    {u"తెలుగు", u"INDTE"},
    {u"தமிழ்", u"INDTA"},
    {u"हिन्दी", u"INDHI"},
    {u"বাংলা", u"INDBN"},
    {u"मराठी", u"INDMR"},
};

// Each constant must hold exactly the same UTF-16 units as its entry in kSupportedLanguages.
// Otherwise a locale match would set a current language that no drop-down entry equals.
constexpr std::u16string_view kFrench = u"Français";
constexpr std::u16string_view kGerman = u"Deutsch";
constexpr std::u16string_view kJapanese = u"日本語";
constexpr std::u16string_view kPortuguese = u"Português";
constexpr std::u16string_view kSpanish = u"Español";
constexpr std::u16string_view kItalian = u"Italiano";
constexpr std::u16string_view kChineseTraditional = u"中文繁體";
constexpr std::u16string_view kChineseSimplified = u"中文简体";
constexpr std::u16string_view kRussian = u"P\u0443\u0441\u0441\u043A\u0438\u0439";
constexpr std::u16string_view kDutch = u"Dutch";
constexpr std::u16string_view kKorean = u"한국어";
constexpr std::u16string_view kIndonesian = u"Bahasa Indonesia";
constexpr std::u16string_view kSwedish = u"Svenska";
constexpr std::u16string_view kArabic = u"العربية";
constexpr std::u16string_view kMarathi = u"मराठी";
constexpr std::u16string_view kTelugu = u"తెలుగు";
constexpr std::u16string_view kTamil = u"தமிழ்";
constexpr std::u16string_view kBengali = u"বাংলা";
constexpr std::u16string_view kHindi = u"हिन्दी";

// The order is part of the behaviour: the first match wins and its index is logged.
constexpr LocaleLanguage kLocaleLanguages[] = {
    {0x080C, kFrench},
    {0x0C0C, kFrench},
    {0x040C, kFrench},
    {0x140C, kFrench},
    {0x180C, kFrench},
    {0x100C, kFrench},
    {0x0C07, kGerman},
    {0x0407, kGerman},
    {0x1407, kGerman},
    {0x1007, kGerman},
    {0x0807, kGerman},
    {0x0411, kJapanese},
    {0x0416, kPortuguese},
    {0x0816, kPortuguese},
    {0x2C0A, kSpanish},
    {0x400A, kSpanish},
    {0x340A, kSpanish},
    {0x240A, kSpanish},
    {0x140A, kSpanish},
    {0x1C0A, kSpanish},
    {0x300A, kSpanish},
    {0x440A, kSpanish},
    {0x100A, kSpanish},
    {0x480A, kSpanish},
    {0x080A, kSpanish},
    {0x4C0A, kSpanish},
    {0x180A, kSpanish},
    {0x3C0A, kSpanish},
    {0x280A, kSpanish},
    {0x500A, kSpanish},
    {0x040A, kSpanish},
    {0x0C0A, kSpanish},
    {0x380A, kSpanish},
    {0x200A, kSpanish},
    {0x0410, kItalian},
    {0x0810, kItalian},
    {0x0404, kChineseTraditional},
    {0x0C04, kChineseTraditional},
    {0x0804, kChineseSimplified},
    {0x1004, kChineseSimplified},
    {0x0419, kRussian},
    {0x0819, kRussian},
    {0x0413, kDutch},
    {0x0813, kDutch},
    {0x0412, kKorean},
    {0x0421, kIndonesian},
    {0x001D, kSwedish},
    {0x041D, kSwedish},
    {0x081D, kSwedish},
    {0x3801, kArabic},
    {0x3C01, kArabic},
    {0x1401, kArabic},
    {0x0C01, kArabic},
    {0x0801, kArabic},
    {0x2C01, kArabic},
    {0x3401, kArabic},
    {0x3001, kArabic},
    {0x1001, kArabic},
    {0x1801, kArabic},
    {0x2001, kArabic},
    {0x4001, kArabic},
    {0x0401, kArabic},
    {0x2801, kArabic},
    {0x1C01, kArabic},
    {0x2401, kArabic},
    {0x004E, kMarathi},
    {0x044E, kMarathi},
    {0x004A, kTelugu},
    {0x044A, kTelugu},
    {0x0049, kTamil},
    {0x0449, kTamil},
    {0x0445, kBengali},
    {0x0039, kHindi},
    {0x0439, kHindi},
};
// Pins the entry count, so adding or removing a locale, which shifts the indexes InitLangCode
// logs, cannot go unnoticed.
static_assert(std::size(kLocaleLanguages) == 74);

// Catalogue texts name this maker; loadLangXML replaces it with the brand.
constexpr std::u16string_view kMakerName = u"Velmora";

}  // namespace

std::span<const SupportedLanguage> SupportedLanguages() {
    return kSupportedLanguages;
}

std::span<const LocaleLanguage> LocaleLanguageTable() {
    return kLocaleLanguages;
}

// currentLanguage_ starts as "English" from its member initialiser, so a locale the table does not
// know leaves it at that.
LangCatalog::LangCatalog() {
    InitLangCode();
}

LangCatalog::LangCatalog(std::uint32_t systemLcid, std::uint32_t userLcid) {
    InitLangCode(systemLcid, userLcid);
}

bool LangCatalog::InitLangCode() {
    return InitLangCode(SystemDefaultLcid(), UserDefaultLcid());
}

// Only userLcid is matched; systemLcid goes to the log next to it. A linear scan in table order
// takes the first equal identifier and logs its index. With no match it logs -1 and leaves the
// current language as it was.
bool LangCatalog::InitLangCode(std::uint32_t systemLcid, std::uint32_t userLcid) {
    LogInfo("InitLangCode SystemDefaultLCID: %d", static_cast<int>(systemLcid));
    LogInfo("InitLangCode GetUserDefaultLCID: %d", static_cast<int>(userLcid));
    for (std::size_t i = 0; i < std::size(kLocaleLanguages); ++i) {
        if (kLocaleLanguages[i].lcid == userLcid) {
            SetCurrentLanguage(std::u16string(kLocaleLanguages[i].name));
            LogInfo("InitLangCode set: %d", static_cast<int>(i));
            return true;
        }
    }
    LogInfo("InitLangCode set: %d", -1);
    return false;
}

// FindEmbeddedResource supplies the bytes of the resource "XML", 131; an empty result makes the
// overload below return false.
bool LangCatalog::loadLangXML(std::u16string_view brand) {
    return loadLangXML(brand, FindEmbeddedResource(kResourceType, kResourceId));
}

bool LangCatalog::loadLangXML(std::u16string_view brand, std::string_view xmlBytes) {
    LogInfo("loadLangXML");
    if (xmlBytes.empty()) {
        return false;
    }
    // Both sides go through AsciiLower first, so "VELMORA" or "velmora" as the brand also keeps
    // the maker name in the texts.
    const bool keepMakerName = AsciiLower(brand) == AsciiLower(kMakerName);
    CXmlDocument document;
    // Every failure here returns before items_ is touched, so a catalogue loaded earlier stays
    // intact.
    if (!document.SetDocument(CXmlDocument::DecodeUtf8(xmlBytes)) || !document.FindElement(u"Lang") ||
        !document.EnterElement()) {
        return false;
    }
    // Each "item" the cursor finds inside "Lang" adds or replaces the entry under its "name"
    // attribute. With a duplicate name the later item wins, and a second load overwrites only the
    // names it contains. A root with no items still returns true.
    while (document.FindElement(u"item")) {
        std::u16string text = document.GetElementText();
        if (!keepMakerName) {
            ReplaceAll(text, kMakerName, brand);
        }
        items_.insert_or_assign(document.GetAttribute(u"name"), std::move(text));
    }
    document.LeaveElement();
    return true;
}

// An empty item and a missing item look the same here: both yield the item name.
std::u16string LangCatalog::GetText(std::u16string_view name) const {
    std::u16string text = GetTextOrEmpty(name);
    return text.empty() ? std::u16string(name) : text;
}

std::u16string LangCatalog::GetTextOrEmpty(std::u16string_view name) const {
    // The std::less<> comparator lets find take the string_view directly, with no temporary
    // std::u16string key.
    const auto found = items_.find(name);
    return found == items_.end() ? std::u16string() : found->second;
}

// The comparison is exact: "deutsch", or a name with a trailing blank, falls to "ENG" like any
// unknown name.
std::u16string LangCatalog::GetLangCode(std::u16string_view displayName) {
    for (const SupportedLanguage& language : kSupportedLanguages) {
        if (language.name == displayName) {
            return std::u16string(language.code);
        }
    }
    return u"ENG";
}

// Returns a copy taken under the lock, so a caller never holds a reference to the guarded string
// while another thread replaces it.
std::u16string LangCatalog::CurrentLanguage() const {
    std::lock_guard<std::mutex> guard(languageLock_);
    return currentLanguage_;
}

void LangCatalog::SetCurrentLanguage(std::u16string name) {
    std::lock_guard<std::mutex> guard(languageLock_);
    currentLanguage_ = std::move(name);
}

std::u16string FilterLanglist(LangCatalog& catalog, std::u16string_view languages, std::u16string selectLang,
                              LanguageListModel& list) {
    // The list is rebuilt from scratch on every call, with all twenty entries in table order
    // before filtering.
    list.entries.clear();
    list.selected = -1;
    for (const SupportedLanguage& language : SupportedLanguages()) {
        list.entries.emplace_back(language.name);
    }
    std::u16string selected = std::move(selectLang);
    // A list that names nothing at all (blanks and commas only) restricts nothing, like an empty one;
    // otherwise the current language would have to give way to a first name that does not exist.
    std::vector<std::u16string> offered;
    SplitList(u',', offered, languages);
    if (!offered.empty()) {
        // Walks backwards so that erasing entry i shifts only entries already visited. Example:
        // with languages "Deutsch,English" and current "Français", every other entry is removed;
        // on reaching "Français" the current language and the returned choice become "Deutsch",
        // which leaves the entries "English" and "Deutsch" and selection 1.
        for (int i = static_cast<int>(list.entries.size()) - 1; i >= 0; --i) {
            const std::u16string& entry = list.entries[static_cast<std::size_t>(i)];
            if (std::find(offered.begin(), offered.end(), entry) != offered.end()) {
                continue;
            }
            // CurrentLanguage is read again for each dropped entry. Before a replacement it equals
            // at most one entry. After one it equals offered.front(), which is either kept or not
            // in the list, so at most one replacement happens per call.
            if (entry == catalog.CurrentLanguage()) {
                LogInfo("FilterLanglist set: %d", i);
                // offered.front() is taken as written: when it names no supported language it
                // still becomes current, and the selection below stays -1.
                selected = offered.front();
                catalog.SetCurrentLanguage(offered.front());
            }
            list.entries.erase(list.entries.begin() + i);
        }
    }
    // The selection follows selected, which is selectLang unless a replacement happened. If
    // selectLang was filtered out without being the current language, nothing matches and the
    // selection stays -1.
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
        if (list.entries[i] == selected) {
            list.selected = static_cast<int>(i);
            LogInfo("FilterLanglist select: %d", list.selected);
            break;
        }
    }
    return selected;
}

// Uses the same exact comparison against the supported table as GetLangCode, so a name passes here
// exactly when GetLangCode finds a code of its own for it.
bool IsSupportedLanguage(std::u16string_view name) {
    for (const SupportedLanguage& language : SupportedLanguages()) {
        if (language.name == name) {
            return true;
        }
    }
    return false;
}
