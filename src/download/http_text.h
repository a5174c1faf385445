// Small UTF-16 text helpers for the HTTP texts (URLs, headers). Letter case changes only ASCII letters,
// so positions found in a lower-cased copy are valid in the original.
#pragma once

#include <string>
#include <string_view>

std::u16string AsciiLower(std::u16string_view text);
// Without spaces, tabs, line feeds, carriage returns, vertical tabs and form feeds at both ends.
std::u16string_view TrimSpace(std::u16string_view text);
void ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to);
// C0 controls and DEL: a URL or header value that holds one could split the request it goes into.
bool HasControlCharacter(std::u16string_view text);
std::u16string DecimalText(unsigned value);
