// The message of a log line, written from a printf format and its arguments. The format's own text is
// written as it is; the text that its "%s" and "%c" conversions take in is usually not ours (an address, a
// page's text, a path, a server's answer), so each of those is written with its control characters
// escaped, so that it can never break the line or write a line of its own, and at most
// kLongestLoggedText bytes of it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t kLongestLoggedText = 16384;

// The text with "\n", "\r" and "\t" as those two characters, every other byte below 0x20 and 0x7f as
// "\xHH"; beyond kLongestLoggedText bytes of the result the rest is left out and its byte count written
// as "...[N more bytes]". Other bytes (UTF-8) are kept.
std::string EscapeLoggedText(std::string_view text);

// The message, as vsnprintf would write it but with every "%s" and "%c" argument through
// EscapeLoggedText.
std::string FormatLogMessage(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
