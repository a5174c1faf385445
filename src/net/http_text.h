// Small UTF-16 text helpers for the HTTP texts (URLs, headers). Letter case changes only ASCII letters,
// so positions found in a lower-cased copy are valid in the original.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::u16string_view kSchemeSeparator = u"://";

std::u16string AsciiLower(std::u16string_view text);
// Without spaces, tabs, line feeds, carriage returns, vertical tabs and form feeds at both ends.
std::u16string_view TrimSpace(std::u16string_view text);
void ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to);
// C0 controls and DEL: a URL or header value that holds one could split the request it goes into.
bool HasControlCharacter(std::u16string_view text);
std::u16string DecimalText(unsigned value);
// A port is the whole text after the colon, a decimal number from 1 to 65535; anything else would
// send the request to a port the URL does not name.
bool ReadUrlPort(std::u16string_view text, std::uint16_t& port);
// A relative redirect target ("../x", "./x", "x"; '/' as separator) resolved against the current URL's
// path only: its query may hold '/' too, and no number of "../" climbs above the host.
std::u16string ResolveRelativeUrl(std::u16string_view currentUrl, std::u16string relative);
