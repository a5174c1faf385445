/*
 * Reads URLs in one place. SplitUrlParts cuts the text into views of its scheme, authority, host,
 * port and path without changing it. ParseUrl and SplitUrl each copy the text, trim it, turn '\'
 * into '/' and build their results from those views. ParseUrl refuses whatever a connection could
 * not use, while SplitUrl refuses only a URL without a path.
 */
#include "foundation/url.h"

#include <ctime>

#include "foundation/text_convert.h"
#include "foundation/text_values.h"

UrlParts SplitUrlParts(std::u16string_view url) {
    UrlParts parts;
    std::size_t authorityStart = 0;
    const auto separator = url.find(kSchemeSeparator);
    if (separator != std::u16string_view::npos) {
        parts.hasScheme = true;
        parts.scheme = url.substr(0, separator);
        authorityStart = separator + kSchemeSeparator.size();
    }
    const auto slash = url.find(u'/', authorityStart);
    parts.hasPath = slash != std::u16string_view::npos;
    if (parts.hasPath) {
        parts.path = url.substr(slash);
    }
    parts.authority = url.substr(authorityStart, parts.hasPath ? slash - authorityStart : url.npos);

    // A bracketed IPv6 address keeps its colons; the port follows the closing bracket.
    const std::u16string_view authority = parts.authority;
    // Example: "[::1]:8080" finds ']' at 4, so the colon search starts there and finds 5, giving
    // host "[::1]" and port "8080"; without a leading '[' the first colon splits.
    const auto bracket = !authority.empty() && authority[0] == u'[' ? authority.find(u']') : authority.npos;
    const auto colon = authority.find(u':', bracket == authority.npos ? 0 : bracket);
    parts.host = authority.substr(0, colon);
    parts.hasPort = colon != authority.npos;
    if (parts.hasPort) {
        parts.port = authority.substr(colon + 1);
    }
    return parts;
}

std::u16string ParsedUrl::Origin() const {
    std::u16string origin = scheme + u"://" + host;
    if (!DefaultPort()) {
        origin += u":" + DecimalText(port);
    }
    return origin;
}

bool ParseUrl(std::u16string_view url, ParsedUrl& parsed) {
    parsed = ParsedUrl{};
    // The copy must outlive parts, whose views point into it after ReplaceAll has edited it.
    std::u16string exact(TrimSpace(url));
    if (exact.empty() || HasControlCharacter(exact)) {
        return false;
    }
    ReplaceAll(exact, u"\\", u"/");
    const UrlParts parts = SplitUrlParts(exact);
    parsed.scheme = parts.hasScheme ? AsciiLower(parts.scheme) : u"http";
    if (!parts.hasPath) {
        return false;
    }
    parsed.path = EscapeUrlPath(parts.path);
    parsed.host = AsciiLower(parts.host);
    if (!parts.hasPort) {
        parsed.port = parsed.Tls() ? 443 : 80;
    } else if (!ReadUrlPort(parts.port, parsed.port)) {
        return false;
    }
    return !parsed.host.empty() && parsed.host.find(u':') == std::u16string::npos;
}

bool ReadUrlPort(std::u16string_view text, std::uint16_t& port) {
    // Five characters keep value below 100000, so the loop cannot overflow before the range check.
    if (text.empty() || text.size() > 5) {
        return false;
    }
    unsigned value = 0;
    for (const char16_t unit : text) {
        if (unit < u'0' || unit > u'9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(unit - u'0');
    }
    if (value < 1 || value > 65535) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

bool IsHttpUrl(std::u16string_view text) {
    const std::u16string trimmed = TrimSpaces(text);
    return (trimmed.starts_with(u"http://") && trimmed.size() >= 8) ||
           (trimmed.starts_with(u"https://") && trimmed.size() >= 9);
}

bool SplitUrl(std::u16string_view url, std::u16string& host, std::u16string& object, int& port) {
    std::u16string text(TrimSpace(url));
    ReplaceAll(text, u"\\", u"/");
    host.clear();
    object.clear();
    port = 0;
    const UrlParts parts = SplitUrlParts(text);
    if (!parts.hasPath) {
        return false;
    }
    object = EscapeUrlPath(parts.path);
    host = std::u16string(parts.host);
    if (!parts.hasPort) {
        port = 80;
        return true;
    }
    // Unlike ReadUrlPort, a port with trailing text still counts by its leading digits: the callers
    // have always been given that.
    long value = 0;
    // Example: "8080abc" gives 8080, "abc" gives 0, and "70000" passes 65535 at its fifth digit
    // and becomes 0.
    for (std::size_t i = 0; i < parts.port.size() && parts.port[i] >= u'0' && parts.port[i] <= u'9'; ++i) {
        value = value * 10 + (parts.port[i] - u'0');
        if (value > 65535) {
            value = 0;  // not a port number
            break;
        }
    }
    port = static_cast<int>(value);
    return true;
}

std::u16string EscapeUrlPath(std::u16string_view text) {
    std::u16string escaped;
    escaped.reserve(text.size());
    for (const char16_t c : text) {
        // Every other character, '%' included, passes through unchanged, so an already escaped
        // "%20" stays as written.
        if (c == u' ') {
            escaped += u"%20";
        } else if (c == u'+') {
            escaped += u"%2B";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::u16string AddTimeParam(std::u16string_view url) {
    const auto now = static_cast<std::uint32_t>(std::time(nullptr));
    return std::u16string(url) + (url.find(u'?') == std::u16string_view::npos ? u"?" : u"&") + u"_t=" +
           Utf8ToWide(UnsignedText(now));
}
