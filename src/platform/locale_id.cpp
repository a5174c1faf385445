/*
 * Turns a POSIX locale name into a Windows locale identifier. It looks the name up first as
 * "language_COUNTRY" in kCountryLcids, then by language alone in kLanguageLcids, and gives
 * kLcidCustomUnspecified when neither has it. The user's name comes from the environment (LC_ALL,
 * LC_MESSAGES, LANG in that order). The machine's comes from the LANG line of a locale
 * configuration file, falling back to the user's when no file gives one. Every lookup is a linear
 * scan of a constant table, and case folding is ASCII-only, so results never depend on the
 * process's C locale.
 */
#include "platform/locale_id.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace {

// One row of the country table. The locale text is compared whole against the key that
// LcidFromPosixLocale builds: the lower-case language and the upper-case country joined by '_'.
struct CountryLcid {
    std::string_view locale;  // "language_COUNTRY"
    std::uint32_t lcid;
};

// Every identifier that the installer's language table knows, plus the English ones, by country.
constexpr CountryLcid kCountryLcids[] = {
    {"fr_BE", 0x080C},
    {"fr_CA", 0x0C0C},
    {"fr_FR", 0x040C},
    {"fr_LU", 0x140C},
    {"fr_MC", 0x180C},
    {"fr_CH", 0x100C},
    {"de_AT", 0x0C07},
    {"de_DE", 0x0407},
    {"de_LI", 0x1407},
    {"de_LU", 0x1007},
    {"de_CH", 0x0807},
    {"ja_JP", 0x0411},
    {"pt_BR", 0x0416},
    {"pt_PT", 0x0816},
    {"es_AR", 0x2C0A},
    {"es_BO", 0x400A},
    {"es_CL", 0x340A},
    {"es_CO", 0x240A},
    {"es_CR", 0x140A},
    {"es_DO", 0x1C0A},
    {"es_EC", 0x300A},
    {"es_SV", 0x440A},
    {"es_GT", 0x100A},
    {"es_HN", 0x480A},
    {"es_MX", 0x080A},
    {"es_NI", 0x4C0A},
    {"es_PA", 0x180A},
    {"es_PY", 0x3C0A},
    {"es_PE", 0x280A},
    {"es_PR", 0x500A},
    {"es_ES", 0x0C0A},
    {"es_UY", 0x380A},
    {"es_VE", 0x200A},
    {"it_IT", 0x0410},
    {"it_CH", 0x0810},
    {"zh_TW", 0x0404},
    {"zh_HK", 0x0C04},
    // Macau writes the traditional script; its own number is unknown to the language table, so it
    // takes Hong Kong's, which names the same script.
    {"zh_MO", 0x0C04},
    {"zh_CN", 0x0804},
    {"zh_SG", 0x1004},
    {"ru_RU", 0x0419},
    {"ru_MD", 0x0819},
    {"nl_NL", 0x0413},
    {"nl_BE", 0x0813},
    {"ko_KR", 0x0412},
    {"id_ID", 0x0421},
    {"sv_SE", 0x041D},
    {"sv_FI", 0x081D},
    {"ar_AE", 0x3801},
    {"ar_BH", 0x3C01},
    {"ar_DZ", 0x1401},
    {"ar_EG", 0x0C01},
    {"ar_IQ", 0x0801},
    {"ar_JO", 0x2C01},
    {"ar_KW", 0x3401},
    {"ar_LB", 0x3001},
    {"ar_LY", 0x1001},
    {"ar_MA", 0x1801},
    {"ar_OM", 0x2001},
    {"ar_QA", 0x4001},
    {"ar_SA", 0x0401},
    {"ar_SY", 0x2801},
    {"ar_TN", 0x1C01},
    {"ar_YE", 0x2401},
    {"mr_IN", 0x044E},
    {"te_IN", 0x044A},
    {"ta_IN", 0x0449},
    {"bn_IN", 0x0445},
    {"hi_IN", 0x0439},
    {"en_US", 0x0409},
    {"en_GB", 0x0809},
    {"en_AU", 0x0C09},
    {"en_CA", 0x1009},
    {"en_NZ", 0x1409},
    {"en_IE", 0x1809},
    {"en_ZA", 0x1C09},
    {"en_JM", 0x2009},
    {"en_BZ", 0x2809},
    {"en_TT", 0x2C09},
    {"en_ZW", 0x3009},
    {"en_PH", 0x3409},
    {"en_IN", 0x4009},
    {"en_MY", 0x4409},
    {"en_SG", 0x4809},
};

// One row of the language-only fallback table, matched against the lower-cased language part.
// Several spellings may share a number, as "id" and "in" do.
struct LanguageLcid {
    std::string_view language;
    std::uint32_t lcid;
};

// A language's main identifier, for a name without a country or with one the table above lacks.
// The installer's own languages first; the others only serve the statistics, which report the number.
constexpr LanguageLcid kLanguageLcids[] = {
    {"fr", 0x040C}, {"de", 0x0407}, {"ja", 0x0411}, {"pt", 0x0816}, {"es", 0x0C0A}, {"it", 0x0410},
    {"zh", 0x0804}, {"ru", 0x0419}, {"nl", 0x0413}, {"ko", 0x0412}, {"id", 0x0421}, {"in", 0x0421},
    {"sv", 0x041D}, {"ar", 0x0401}, {"mr", 0x044E}, {"te", 0x044A}, {"ta", 0x0449}, {"bn", 0x0445},
    {"hi", 0x0439}, {"en", 0x0409}, {"bg", 0x0402}, {"ca", 0x0403}, {"cs", 0x0405}, {"da", 0x0406},
    {"el", 0x0408}, {"fi", 0x040B}, {"he", 0x040D}, {"hu", 0x040E}, {"is", 0x040F}, {"nb", 0x0414},
    {"no", 0x0414}, {"pl", 0x0415}, {"ro", 0x0418}, {"hr", 0x041A}, {"sk", 0x041B}, {"sq", 0x041C},
    {"th", 0x041E}, {"tr", 0x041F}, {"ur", 0x0420}, {"uk", 0x0422}, {"be", 0x0423}, {"sl", 0x0424},
    {"et", 0x0425}, {"lv", 0x0426}, {"lt", 0x0427}, {"fa", 0x0429}, {"vi", 0x042A}, {"hy", 0x042B},
    {"eu", 0x042D}, {"mk", 0x042F}, {"af", 0x0436}, {"ka", 0x0437}, {"ms", 0x043E}, {"kk", 0x043F},
    {"sw", 0x0441}, {"pa", 0x0446}, {"gu", 0x0447}, {"kn", 0x044B}, {"ml", 0x044C}, {"gl", 0x0456},
    {"nn", 0x0814},
};

// Folds ASCII only, so the result never depends on the current C locale as std::tolower's would.
// Other bytes, UTF-8 included, pass through unchanged.
char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Strips spaces, tabs, CR and LF from both ends. CR matters for configuration files with CRLF line
// endings, whose lines std::getline leaves ending in '\r'.
std::string_view Trim(std::string_view text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A variable that is set but empty counts as unset, so an empty LC_ALL lets LC_MESSAGES or LANG
// decide.
const char* NonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && value[0] != '\0') ? value : nullptr;
}

}  // namespace

std::uint32_t LcidFromPosixLocale(std::string_view locale) {
    locale = Trim(locale);
    // Drops the codeset and the modifier: "sr_RS@latin" gives "sr_RS", and "C.UTF-8" gives "C".
    locale = locale.substr(0, locale.find_first_of(".@"));
    // Either '_' or '-' separates the country, so "pt-BR" is read like "pt_BR".
    const std::size_t separator = locale.find_first_of("_-");
    std::string language(locale.substr(0, separator));
    std::transform(language.begin(), language.end(), language.begin(), AsciiLower);
    // An empty language also comes from a name that starts with the separator, such as "_US",
    // which therefore gives English (United States).
    if (language.empty() || language == "c" || language == "posix") {
        return kLcidEnglishUs;
    }
    // Example: "De_at.UTF-8" gives language "de", country "AT" and key "de_AT", which the country
    // table has. "es_US" builds "es_US", finds no row and falls through to the language table's
    // "es".
    if (separator != std::string_view::npos) {
        std::string country(locale.substr(separator + 1));
        std::transform(country.begin(), country.end(), country.begin(), AsciiUpper);
        const std::string key = language + "_" + country;
        for (const CountryLcid& entry : kCountryLcids) {
            if (entry.locale == key) {
                return entry.lcid;
            }
        }
    }
    // The first matching row wins; this loop is also reached when the name has no country part.
    for (const LanguageLcid& entry : kLanguageLcids) {
        if (entry.language == language) {
            return entry.lcid;
        }
    }
    return kLcidCustomUnspecified;
}

std::string UserPosixLocale() {
    // LC_ALL overrides the others, as it does for the C library. With none set the result is
    // empty, which LcidFromPosixLocale reads as English (United States).
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = NonEmptyEnv(name)) {
            return value;
        }
    }
    return {};
}

std::string LangFromLocaleFile(const std::string& path) {
    // A missing or unreadable file leaves the stream failed, so the loop never runs and the result
    // is empty.
    std::ifstream file(path);
    std::string lang;
    for (std::string line; std::getline(file, line);) {
        std::string_view text = Trim(line);
        // Only one "export " prefix is removed. A line such as "LANG =x", with a blank before '=',
        // is not treated as a LANG line.
        if (text.starts_with("export ")) {
            text = Trim(text.substr(7));
        }
        if (!text.starts_with("LANG=")) {
            continue;
        }
        text = Trim(text.substr(5));
        // Quotes are removed only as a matching pair at both ends: a value in double or in single
        // quotes loses them, while a lone or mismatched quote stays in the value.
        if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
            text.back() == text.front()) {
            text = text.substr(1, text.size() - 2);
        }
        // As in the shell that reads these files, a later assignment wins.
        lang = std::string(text);
    }
    return lang;
}

std::uint32_t UserDefaultLcid() {
    return LcidFromPosixLocale(UserPosixLocale());
}

// A file whose last LANG line has an empty value counts as having none, so the next file, then the
// environment, decides.
std::uint32_t SystemDefaultLcid() {
    for (const char* path : {"/etc/default/locale", "/etc/locale.conf"}) {
        const std::string lang = LangFromLocaleFile(path);
        if (!lang.empty()) {
            return LcidFromPosixLocale(lang);
        }
    }
    return UserDefaultLcid();
}
