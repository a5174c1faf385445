#include "net/http_response_parse.h"

#include <algorithm>
#include <cstring>

#include "foundation/text_convert.h"
#include "foundation/text_values.h"
#include "net/http_text.h"

std::optional<std::u16string> PercentDecodeUrl(std::u16string_view url) {
    std::u16string decoded;
    std::size_t at = 0;
    while (at < url.size() && url[at] != 0) {
        char16_t unit = url[at];
        const int high = unit == u'%' && at + 1 < url.size() ? HexDigitValue(url[at + 1]) : -1;
        if (high >= 0) {
            // A second character that is no hexadecimal digit is not swallowed: it stays in the URL.
            const int low = at + 2 < url.size() ? HexDigitValue(url[at + 2]) : -1;
            unit = static_cast<char16_t>(low >= 0 ? high * 16 + low : high);
            at += low >= 0 ? 3 : 2;
            if (unit == 0) {
                break;
            }
        } else {
            ++at;
        }
        decoded.push_back(unit);
        if (decoded.size() > kMaxDecodedUrlLength) {
            return std::nullopt;
        }
    }
    return decoded;
}

int ReadStatusCode(std::u16string_view response) {
    const auto lineEnd = response.find(u"\r\n");
    if (lineEnd == std::u16string_view::npos) {
        return 0;
    }
    const std::u16string_view line = response.substr(0, lineEnd);
    const auto space = line.find(u' ');
    if (space == std::u16string_view::npos) {
        return 0;
    }
    std::u16string_view code = TrimSpace(line.substr(space + 1));
    // Without a reason phrase the code runs to the end of the line.
    code = code.substr(0, code.find(u' '));
    int value = 0;
    for (const char16_t unit : code) {
        if (unit < u'0' || unit > u'9') {
            break;
        }
        value = value * 10 + (unit - u'0');
        if (value > 99'999) {
            return 0;
        }
    }
    return value;
}

std::u16string ReadRedirectLocation(std::u16string_view response) {
    constexpr std::u16string_view kName = u"location:";
    const auto name = AsciiLower(response).find(kName);
    if (name == std::u16string::npos) {
        return {};
    }
    const auto start = name + kName.size();
    const auto end = response.find(u"\r\n", start);
    if (end == std::u16string_view::npos) {
        return {};
    }
    std::u16string location(TrimSpace(response.substr(start, end - start)));
    ReplaceAll(location, u"%3A", u":");
    ReplaceAll(location, u"%2F", u"/");
    return location;
}

ReceivedResponse SplitReceivedResponse(const char* received, std::size_t count, char* body,
                                       std::size_t bodyCapacity) {
    ReceivedResponse result{{}, 0};
    if (received == nullptr) {
        return result;
    }
    const std::string_view bytes(received, count);
    result.text = AnsiToWide(bytes.substr(0, bytes.find('\0')));
    if (body != nullptr && bodyCapacity > 0) {
        const auto headerEnd = bytes.find("\r\n\r\n");
        if (headerEnd != std::string_view::npos) {
            const std::size_t start = headerEnd + 4;
            result.bodyCopied = std::min(bodyCapacity, count - start);
            std::memcpy(body, received + start, result.bodyCopied);
        }
    }
    return result;
}
