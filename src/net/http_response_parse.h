// Reading the texts of a small HTTP exchange: the URL as the caller gives it and the answer as the server
// sends it. Pure functions on text, so that they can be checked (and fuzzed) without a connection.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The longest decoded URL that the simple client accepts, in UTF-16 units.
inline constexpr std::size_t kMaxDecodedUrlLength = 1023;

// Percent-decodes a URL: '%' followed by a hexadecimal digit takes the next two characters as one
// hexadecimal unit; any other '%' stays. The text ends at a decoded zero unit. Empty optional when the
// result is longer than kMaxDecodedUrlLength.
std::optional<std::u16string> PercentDecodeUrl(std::u16string_view url);

// The status code of the answer's first line ("HTTP/1.1 302 Found" gives 302); 0 when there is no line
// ending, no space or no digits. Values too large for a status are 0 as well.
int ReadStatusCode(std::u16string_view response);

// The value of the first "location:" (any case) up to its line end, trimmed, with "%3A" and "%2F"
// turned back into ':' and '/'. Empty when there is none or its line has no end.
std::u16string ReadRedirectLocation(std::u16string_view response);

// What one exchange received, as text and as the body that follows the header.
struct ReceivedResponse {
    std::u16string text;     // the bytes up to the first zero byte, read in the narrow encoding
    std::size_t bodyCopied;  // bytes copied into the caller's body buffer
};

// Converts the received bytes and copies at most bodyCapacity bytes after the first "\r\n\r\n" into
// body (when it is not null). Nothing is read beyond received + count.
ReceivedResponse SplitReceivedResponse(const char* received, std::size_t count, char* body,
                                       std::size_t bodyCapacity);
