// The installer's text catalogue and its notion of the language the user wants.
//
// The catalogue holds every text the windows show, by item name, loaded once from the embedded
// resource ("XML", 131). The wanted language never changes those texts: it only travels on as a
// language code to the package installers, the statistics and the analytics.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct SupportedLanguage {
    std::u16string_view name;  // display name, compared exactly everywhere
    std::u16string_view code;  // what the package installer and the reports receive
};

// The twenty languages the installer offers, in the order of the language drop-down.
std::span<const SupportedLanguage> SupportedLanguages();
// Whether name is the display name of a language of the table (compared exactly).
bool IsSupportedLanguage(std::u16string_view name);

struct LocaleLanguage {
    std::uint32_t lcid;
    std::u16string_view name;
};

// Locale identifiers and the display name each one suggests, searched in this order. English has no
// entry: a locale that matches none keeps "English".
std::span<const LocaleLanguage> LocaleLanguageTable();

class LangCatalog {
  public:
    static constexpr int kResourceId = 131;
    static constexpr std::u16string_view kResourceType = u"XML";

    // Current language "English", then InitLangCode() with the machine's locales.
    LangCatalog();
    // The same with given locale identifiers, so no machine state decides the outcome.
    LangCatalog(std::uint32_t systemLcid, std::uint32_t userLcid);
    LangCatalog(const LangCatalog&) = delete;
    LangCatalog& operator=(const LangCatalog&) = delete;

    // Sets the current language from the user's locale; true when the locale table knows it.
    bool InitLangCode();
    bool InitLangCode(std::uint32_t systemLcid, std::uint32_t userLcid);

    // Loads the embedded catalogue. Every "Velmora" in the texts becomes the brand unless the brand is
    // the maker itself (in any letter case). False when the resource is missing or empty, the document
    // is not well-formed, or its root is not "Lang"; the items are then left as they were.
    bool loadLangXML(std::u16string_view brand);
    // The same over the bytes of a catalogue document (UTF-8).
    bool loadLangXML(std::u16string_view brand, std::string_view xmlBytes);

    // The item's text; the item name itself when the item is missing or empty, so a gap in the
    // catalogue shows up on screen instead of leaving a blank control.
    std::u16string GetText(std::u16string_view name) const;
    // The item's text, or nothing when the item is missing or empty.
    std::u16string GetTextOrEmpty(std::u16string_view name) const;
    // The code of the first supported language with exactly this display name; "ENG" when none.
    static std::u16string GetLangCode(std::u16string_view displayName);

    // The wanted language. Read and written from the window's thread and its start-up worker, hence
    // the lock.
    std::u16string CurrentLanguage() const;
    void SetCurrentLanguage(std::u16string name);

  private:
    // Items are written only while loading, before any window reads them.
    std::map<std::u16string, std::u16string, std::less<>> items_;
    mutable std::mutex languageLock_;
    std::u16string currentLanguage_ = u"English";
};

// The language drop-down as the window shows it, kept apart from any toolkit.
struct LanguageListModel {
    static constexpr int kEntryHeight = 32;
    std::vector<std::u16string> entries;
    int selected = -1;  // index into entries; -1 when nothing is selected
};

// Fills the list with the supported languages and keeps only those named in the comma-separated
// languages (all of them when it names none at all). When the current language is dropped, the
// first listed language takes its place, both as current language and as selection. Selects the entry
// that equals the resulting choice. Returns that choice: the run configuration's SelectLang and the
// window's language at start. selectLang is the run configuration's SelectLang on entry.
std::u16string FilterLanglist(LangCatalog& catalog, std::u16string_view languages, std::u16string selectLang,
                              LanguageListModel& list);
