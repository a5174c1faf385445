#include "download/download_url.h"

#include <ctime>
#include <utility>
#include <vector>

#include "net/http_text.h"

namespace {

// A run of decimal digits as a number; false for no digits, any other character or a value above limit.
bool ReadNumber(std::u16string_view text, int limit, int& value) {
    if (text.empty() || text.size() > 9) {
        return false;
    }
    value = 0;
    for (const char16_t unit : text) {
        if (unit < u'0' || unit > u'9') {
            return false;
        }
        value = value * 10 + (unit - u'0');
    }
    return value <= limit;
}

std::vector<std::u16string_view> SplitSpaces(std::u16string_view text) {
    std::vector<std::u16string_view> parts;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto start = text.find_first_not_of(u" \t", at);
        if (start == std::u16string_view::npos) {
            break;
        }
        const auto end = text.find_first_of(u" \t", start);
        parts.push_back(text.substr(start, end == std::u16string_view::npos ? end : end - start));
        at = end == std::u16string_view::npos ? text.size() : end;
    }
    return parts;
}

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146'097 + dayOfEra - 719'468;
}

int MonthNumber(std::u16string_view name) {
    constexpr std::u16string_view kMonths[] = {u"jan", u"feb", u"mar", u"apr", u"may", u"jun",
                                               u"jul", u"aug", u"sep", u"oct", u"nov", u"dec"};
    const std::u16string lower = AsciiLower(name);
    for (int month = 0; month < 12; ++month) {
        if (lower == kMonths[month]) {
            return month + 1;
        }
    }
    return 0;
}

}  // namespace

std::u16string DownloadUrl::Origin() const {
    std::u16string origin = scheme + u"://" + host;
    if (!DefaultPort()) {
        origin += u":" + DecimalText(port);
    }
    return origin;
}

bool ParseDownloadUrl(std::u16string_view url, DownloadUrl& parsed) {
    parsed = DownloadUrl{};
    std::u16string exact(TrimSpace(url));
    if (exact.empty() || HasControlCharacter(exact)) {
        return false;
    }
    ReplaceAll(exact, u"\\", u"/");
    std::u16string lower = AsciiLower(exact);
    auto separator = lower.find(kSchemeSeparator);
    if (separator == std::u16string::npos) {
        exact.insert(0, u"http://");
        lower.insert(0, u"http://");
        separator = 4;
    }
    parsed.scheme = lower.substr(0, separator);
    const auto authority = separator + kSchemeSeparator.size();
    const auto slash = lower.find(u'/', authority);
    if (slash == std::u16string::npos) {
        return false;
    }
    parsed.path = exact.substr(slash);
    ReplaceAll(parsed.path, u" ", u"%20");
    ReplaceAll(parsed.path, u"+", u"%2B");

    const std::u16string_view hostAndPort = std::u16string_view(lower).substr(authority, slash - authority);
    const auto colon = hostAndPort.find(u':');
    parsed.host = hostAndPort.substr(0, colon);
    if (colon == std::u16string_view::npos) {
        parsed.port = parsed.Tls() ? 443 : 80;
    } else if (!ReadUrlPort(hostAndPort.substr(colon + 1), parsed.port)) {
        return false;
    }
    return !parsed.host.empty();
}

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

std::u16string ResolveRedirect(std::u16string_view currentUrl, std::u16string_view location,
                               RedirectKind& kind) {
    if (location.find(kSchemeSeparator) != std::u16string_view::npos) {
        kind = RedirectKind::kAbsolute;
        return std::u16string(location);
    }
    std::u16string relative(location);
    ReplaceAll(relative, u"\\", u"/");
    if (!relative.empty() && relative.front() == u'/') {
        kind = RedirectKind::kPath;
        DownloadUrl current;
        return ParseDownloadUrl(currentUrl, current) ? current.Origin() + relative : relative;
    }
    kind = RedirectKind::kRelative;
    return ResolveRelativeUrl(currentUrl, std::move(relative));
}

std::u16string HeaderValue(std::u16string_view head, std::u16string_view name) {
    const std::u16string needle = u"\r\n" + AsciiLower(name);
    const auto at = AsciiLower(head).find(needle);
    if (at == std::u16string::npos) {
        return {};
    }
    const auto start = at + needle.size();
    const auto end = head.find(u"\r\n", start);
    if (end == std::u16string_view::npos) {
        return {};
    }
    return std::u16string(TrimSpace(head.substr(start, end - start)));
}

std::int64_t ReadDecimal64(std::u16string_view text) {
    text = TrimSpace(text);
    std::int64_t value = 0;
    bool digits = false;
    for (const char16_t unit : text) {
        if (unit < u'0' || unit > u'9') {
            break;
        }
        const int digit = unit - u'0';
        if (value > (INT64_MAX - digit) / 10) {
            return 0;
        }
        value = value * 10 + digit;
        digits = true;
    }
    return digits ? value : 0;
}

std::int64_t ReadHttpDate(std::u16string_view value) {
    const auto comma = value.find(u',');
    if (comma == std::u16string_view::npos) {
        return -1;
    }
    const auto parts = SplitSpaces(value.substr(comma + 1));
    if (parts.size() < 4) {
        return -1;
    }
    int day = 0;
    int year = 0;
    const int month = MonthNumber(parts[1]);
    if (!ReadNumber(parts[0], 31, day) || day < 1 || month == 0 || !ReadNumber(parts[2], 9999, year)) {
        return -1;
    }
    const std::u16string_view time = parts[3];
    int hour = 0;
    int minute = 0;
    int second = 0;
    const auto first = time.find(u':');
    const auto secondColon = first == std::u16string_view::npos ? first : time.find(u':', first + 1);
    if (first == std::u16string_view::npos || !ReadNumber(time.substr(0, first), 23, hour) ||
        !ReadNumber(
            time.substr(first + 1,
                        secondColon == std::u16string_view::npos ? secondColon : secondColon - first - 1),
            59, minute) ||
        (secondColon != std::u16string_view::npos && !ReadNumber(time.substr(secondColon + 1), 60, second))) {
        return -1;
    }
    if (year < 1971) {
        year = 1971;
    }
    // The fields as if they were universal time, then moved by the local offset that holds at that
    // moment. Not mktime: it reloads the zone rules on every call, which the log's clock reads at the
    // same time on other threads.
    const std::int64_t universal =
        DaysFromCivil(year, month, day) * 86'400 + hour * 3'600 + minute * 60 + second;
    std::time_t guess = static_cast<std::time_t>(universal);
    std::tm local{};
    if (::localtime_r(&guess, &local) == nullptr) {
        return -1;
    }
    std::int64_t seconds = universal - local.tm_gmtoff;
    guess = static_cast<std::time_t>(seconds);
    // Near a change of the offset (summer time), the offset of the result itself counts.
    if (::localtime_r(&guess, &local) != nullptr && universal - local.tm_gmtoff != seconds) {
        seconds = universal - local.tm_gmtoff;
    }
    return seconds;
}

namespace {

// A run of decimal digits as a number; -1 when it is empty, holds anything else or is too large.
std::int64_t DigitsValue(std::u16string_view text) {
    if (text.empty() || text.find_first_not_of(u"0123456789") != std::u16string_view::npos) {
        return -1;
    }
    const std::int64_t value = ReadDecimal64(text);
    return value == 0 && text.find_first_not_of(u'0') != std::u16string_view::npos ? -1 : value;
}

}  // namespace

ContentRange ReadContentRange(std::u16string_view value) {
    ContentRange range;
    const std::u16string lower = AsciiLower(TrimSpace(value));
    constexpr std::u16string_view kUnit = u"bytes";
    if (!std::u16string_view(lower).starts_with(kUnit)) {
        return range;
    }
    const std::u16string_view rest = TrimSpace(std::u16string_view(lower).substr(kUnit.size()));
    const auto slash = rest.find(u'/');
    const std::u16string_view span = TrimSpace(rest.substr(0, slash));
    if (slash != std::u16string_view::npos) {
        range.total = DigitsValue(TrimSpace(rest.substr(slash + 1)));
    }
    const auto dash = span.find(u'-');
    if (dash != std::u16string_view::npos) {
        range.first = DigitsValue(span.substr(0, dash));
        range.last = DigitsValue(span.substr(dash + 1));
        if (range.first < 0 || (range.last >= 0 && range.last < range.first)) {
            range.last = -1;
        }
    }
    return range;
}

std::int64_t ContentRangeStart(std::u16string_view value) {
    return ReadContentRange(value).first;
}
