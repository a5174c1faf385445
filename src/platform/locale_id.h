// Locale identifiers (Windows LCIDs) for the user's and the system's POSIX locale. The installer's
// language choice, its statistics and its peers speak in these numbers, so a POSIX locale name is
// translated into the identifier that the same language and country carry there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// English (United States): the identifier of the C and POSIX locales.
inline constexpr std::uint32_t kLcidEnglishUs = 0x0409;
// What the identifier of a locale without a number of its own is: a language we have no number for.
inline constexpr std::uint32_t kLcidCustomUnspecified = 0x1000;

// The identifier of a POSIX locale name "language[_COUNTRY][.codeset][@modifier]". The letter case of
// language and country does not matter. An empty name, "C" and "POSIX" (with any codeset) give English
// (United States); a known language with a country we have no number for gives that language's main
// identifier (es_US gives Spanish, Spain); an unknown language gives kLcidCustomUnspecified.
std::uint32_t LcidFromPosixLocale(std::string_view locale);

// The user's message locale: the first non-empty of LC_ALL, LC_MESSAGES and LANG.
std::string UserPosixLocale();
// LANG as a locale configuration file (/etc/default/locale, /etc/locale.conf) sets it: a line
// "LANG=value" with optional quotes and an optional "export "; empty when the file is missing or has
// no such line.
std::string LangFromLocaleFile(const std::string& path);

std::uint32_t UserDefaultLcid();
// The machine's default: LANG of /etc/default/locale, else of /etc/locale.conf, else the user's.
std::uint32_t SystemDefaultLcid();
