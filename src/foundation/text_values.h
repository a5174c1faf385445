// Small text functions shared by every layer: trimming and splitting, versions, number texts, and the
// ASCII-only helpers of the protocol texts (URLs, headers). Letter case changes only ASCII letters, so
// positions found in a lower-cased copy are valid in the original.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Without leading and trailing U+0020 (tabs stay).
std::u16string TrimSpaces(std::u16string_view text);
// Without spaces, tabs, line feeds, carriage returns, vertical tabs and form feeds at both ends.
std::u16string_view TrimSpace(std::u16string_view text);
// TrimSpaces, cut at each separator, pieces trimmed the same way; empty pieces dropped. Returns the count.
int SplitTrimmed(std::u16string_view text, char16_t separator, std::vector<std::u16string>& pieces);
// The pieces between separators, trimmed of white space; empty pieces give nothing. Returns the count.
int SplitList(char16_t separator, std::vector<std::u16string>& pieces, std::u16string_view text);
// The text with every occurrence of part removed, scanning left to right.
std::string RemoveSubstring(std::string_view text, std::string_view part);
void ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to);
std::u16string AsciiLower(std::u16string_view text);
// C0 controls and DEL: a URL or header value that holds one could split the request it goes into.
bool HasControlCharacter(std::u16string_view text);

// Compares "a.b.c.d" texts number by number (missing numbers are 0): 1, -1 or 0.
int CompareVersions(std::u16string_view first, std::u16string_view second);

// Number texts: unsigned decimal (bytes and UTF-16), signed decimal, upper-case hexadecimal.
std::string UnsignedText(std::uint32_t value);
std::u16string DecimalText(unsigned value);
std::u16string SignedText(std::int32_t value);
std::u16string HexText(std::uint32_t value);
// The value of one hexadecimal digit (either case); -1 for any other character. Inline: the XML reader
// calls it per character of a character reference.
constexpr int HexDigitValue(char16_t c) {
    return c >= u'0' && c <= u'9'   ? c - u'0'
           : c >= u'a' && c <= u'f' ? c - u'a' + 10
           : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                    : -1;
}
