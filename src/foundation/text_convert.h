// Conversions between UTF-16 text and byte strings. The system's narrow ("ANSI") encoding is UTF-8,
// so WideToAnsi and WideToUtf8 give the same bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-16 to UTF-8, up to the first zero unit. A lone surrogate becomes U+FFFD, as the system converter
// does without its strict flag.
std::string WideToUtf8(std::u16string_view text);
std::string WideToAnsi(std::u16string_view text);

// UTF-8 to UTF-16; the result stops at the first zero unit. Invalid bytes become U+FFFD.
std::u16string Utf8ToWide(std::string_view bytes);
// The narrow text up to its first zero byte, read as the system's narrow encoding.
std::u16string AnsiToWide(std::string_view bytes);

// Strict pair: any invalid sequence (lone surrogate, bad or overlong UTF-8, code point above U+10FFFF)
// gives an empty text.
std::string WideToUtf8Strict(std::u16string_view text);
std::u16string Utf8ToWideStrict(std::string_view bytes);

// The C library's multibyte conversion under the user's default locale (the empty locale name). The
// locale is switched for the calling thread only, so other threads never see it change.
std::u16string LocaleToWide(std::string_view bytes);

// Converts zero-terminated UTF-16 into the caller's buffer of bufferSize bytes in the given code page
// (0 = the narrow encoding, 65001 = UTF-8; both are UTF-8 here). The buffer is first made an empty string;
// it stays empty when the code page is not supported or the text does not fit.
void WideToCodePage(const char16_t* text, char* buffer, std::size_t bufferSize, unsigned codePage);
