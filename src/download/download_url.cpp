/*
 * Reads the texts of a download without any connection: URL parts, redirect targets, response
 * header values and the numbers in Content-Length and Content-Range. Header lookup lowercases both
 * the head and the name, finds the name right after a CRLF, and then cuts the value from the
 * original head so that its letter case is kept. The numbers have two kinds of reader.
 * ReadDecimal64, ReadContentRange and ContentRangeStart are lenient and give 0 or -1 on bad text.
 * ReadContentLength and ReadStrictContentRange accept only exact digits and give nullopt for
 * anything else.
 */
#include "download/download_url.h"

#include <utility>

#include "foundation/text_convert.h"
#include "net/http_text.h"

std::u16string BaseOfUrl(std::u16string_view url) {
    const auto query = url.find(u'?', 1);
    if (query != std::u16string_view::npos) {
        url = url.substr(0, query);
    }
    const auto last = url.rfind(u'/');
    return last == std::u16string_view::npos ? std::u16string() : std::u16string(url.substr(0, last));
}

std::u16string FileNameOfUrl(std::u16string_view url) {
    url = url.substr(0, url.find(u'?'));
    const auto last = url.rfind(u'/');
    std::u16string name(last == std::u16string_view::npos ? url : url.substr(last + 1));
    ReplaceAll(name, u"%20", u" ");
    ReplaceAll(name, u"%2B", u"+");
    return name;
}

bool UsableFileName(std::u16string_view name) {
    // The length is measured in UTF-8 bytes, not in UTF-16 units: 70 three-byte characters (210
    // bytes) pass, and 71 fail.
    return !name.empty() && name != u"." && name != u".." && name.find(u'/') == std::u16string_view::npos &&
           name.find(u'\0') == std::u16string_view::npos &&
           WideToUtf8(std::u16string(name)).size() <= kMaxFileNameBytes;
}

std::u16string ResolveRedirect(std::u16string_view currentUrl, std::u16string_view location,
                               RedirectKind& kind) {
    // A scheme separator anywhere in location, even inside its query, makes the redirect absolute.
    if (location.find(kSchemeSeparator) != std::u16string_view::npos) {
        kind = RedirectKind::kAbsolute;
        return std::u16string(location);
    }
    std::u16string relative(location);
    // Backslashes become slashes before the leading-slash test, so "\files\a.zip" counts as a path
    // on the same origin.
    ReplaceAll(relative, u"\\", u"/");
    if (!relative.empty() && relative.front() == u'/') {
        kind = RedirectKind::kPath;
        ParsedUrl current;
        // When currentUrl does not parse, the path is returned without any origin.
        return ParseUrl(currentUrl, current) ? current.Origin() + relative : relative;
    }
    kind = RedirectKind::kRelative;
    return ResolveRelativeUrl(currentUrl, std::move(relative));
}

std::u16string HeaderValue(std::u16string_view head, std::u16string_view name) {
    std::vector<std::u16string> values = HeaderValues(head, name);
    return values.empty() ? std::u16string() : std::move(values.front());
}

std::vector<std::u16string> HeaderValues(std::u16string_view head, std::u16string_view name) {
    // The leading CRLF keeps the status line from ever matching. Lowercasing both texts keeps
    // their indexes aligned, because ASCII lowering does not change the length.
    const std::u16string needle = u"\r\n" + AsciiLower(name);
    const std::u16string lower = AsciiLower(head);
    std::vector<std::u16string> values;
    // The next search starts at at + 2, past this match's CRLF only, so a match on the very next
    // line is still found.
    for (auto at = lower.find(needle); at != std::u16string::npos; at = lower.find(needle, at + 2)) {
        const auto start = at + needle.size();
        // A header line that has no closing CRLF ends the search, so the last line of a head
        // without a trailing CRLF is never read.
        const auto end = head.find(u"\r\n", start);
        if (end == std::u16string_view::npos) {
            break;
        }
        values.emplace_back(TrimSpace(head.substr(start, end - start)));
    }
    return values;
}

std::int64_t ReadDecimal64(std::u16string_view text) {
    text = TrimSpace(text);
    std::int64_t value = 0;
    bool digits = false;
    for (const char16_t unit : text) {
        // Reading stops at the first non-digit, so "123abc" gives 123, and a leading sign gives 0.
        if (unit < u'0' || unit > u'9') {
            break;
        }
        const int digit = unit - u'0';
        // The overflow is caught before the multiply, and the whole result then becomes 0 rather
        // than a clipped value.
        if (value > (INT64_MAX - digit) / 10) {
            return 0;
        }
        value = value * 10 + digit;
        digits = true;
    }
    return digits ? value : 0;
}

namespace {

// A run of decimal digits as a number; -1 when it is empty, holds anything else or is too large.
std::int64_t DigitsValue(std::u16string_view text) {
    if (text.empty() || text.find_first_not_of(u"0123456789") != std::u16string_view::npos) {
        return -1;
    }
    const std::int64_t value = ReadDecimal64(text);
    // ReadDecimal64 gives 0 both for zero and on overflow. A text of digits that holds a nonzero
    // digit yet reads as 0 must have overflowed, so it gives -1, while "000" stays 0.
    return value == 0 && text.find_first_not_of(u'0') != std::u16string_view::npos ? -1 : value;
}

}  // namespace

ContentRange ReadContentRange(std::u16string_view value) {
    ContentRange range;
    // The unit is matched after lowercasing and trimming, and the spaces around each part are
    // trimmed too.
    const std::u16string lower = AsciiLower(TrimSpace(value));
    constexpr std::u16string_view kUnit = u"bytes";
    if (!std::u16string_view(lower).starts_with(kUnit)) {
        return range;
    }
    const std::u16string_view rest = TrimSpace(std::u16string_view(lower).substr(kUnit.size()));
    const auto slash = rest.find(u'/');
    const std::u16string_view span = TrimSpace(rest.substr(0, slash));
    if (slash != std::u16string_view::npos) {
        // A "*" total is not digits, so DigitsValue leaves it at -1.
        range.total = DigitsValue(TrimSpace(rest.substr(slash + 1)));
    }
    const auto dash = span.find(u'-');
    if (dash != std::u16string_view::npos) {
        range.first = DigitsValue(span.substr(0, dash));
        range.last = DigitsValue(span.substr(dash + 1));
        // A bad start, or an end before the start, drops only the end. For example, "bytes
        // 500-100/1000" gives first 500, last -1 and total 1000.
        if (range.first < 0 || (range.last >= 0 && range.last < range.first)) {
            range.last = -1;
        }
    }
    return range;
}

std::optional<std::int64_t> ReadContentLength(std::u16string_view value) {
    // INT64_MAX has 19 digits, so a longer text cannot fit; the loop still rejects 19-digit values
    // above it.
    if (value.empty() || value.size() > 19 || value.find_first_not_of(u"0123456789") != value.npos) {
        return std::nullopt;
    }
    std::int64_t number = 0;
    for (const char16_t unit : value) {
        const int digit = unit - u'0';
        if (number > (INT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        number = number * 10 + digit;
    }
    return number;
}

std::optional<ContentRange> ReadStrictContentRange(std::u16string_view value) {
    constexpr std::u16string_view kUnit = u"bytes ";
    // Only the unit ignores letter case. It must be followed by exactly one space, and nothing is
    // trimmed, so "bytes  0-1/2" is refused.
    if (value.size() < kUnit.size() || AsciiLower(value.substr(0, kUnit.size())) != kUnit) {
        return std::nullopt;
    }
    const std::u16string_view rest = value.substr(kUnit.size());
    const auto slash = rest.find(u'/');
    if (slash == std::u16string_view::npos) {
        return std::nullopt;
    }
    const std::u16string_view span = rest.substr(0, slash);
    const std::u16string_view total = rest.substr(slash + 1);
    ContentRange range;
    if (total != u"*") {
        const auto number = ReadContentLength(total);
        if (!number) {
            return std::nullopt;
        }
        range.total = *number;
    }
    if (span == u"*") {
        // Only an answer that names no range at all (416) says just the size.
        return range.total >= 0 ? std::optional<ContentRange>(range) : std::nullopt;
    }
    const auto dash = span.find(u'-');
    if (dash == std::u16string_view::npos) {
        return std::nullopt;
    }
    const auto first = ReadContentLength(span.substr(0, dash));
    const auto last = ReadContentLength(span.substr(dash + 1));
    // "bytes 0-99/100" passes; "bytes 0-100/100" fails, because the last byte must lie below the
    // total.
    if (!first || !last || *last < *first || (range.total >= 0 && *last >= range.total)) {
        return std::nullopt;
    }
    range.first = *first;
    range.last = *last;
    return range;
}

std::int64_t ContentRangeStart(std::u16string_view value) {
    // This uses the lenient reader, so a start is returned even when the end or the total is
    // missing or bad.
    return ReadContentRange(value).first;
}
