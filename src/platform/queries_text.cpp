// Text functions for paths, versions and URLs.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/case_fold.h"
#include "platform/queries_common.h"
#include "platform/system_queries.h"

namespace {

bool IsWhiteSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

std::u16string TrimWhiteSpace(std::u16string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsWhiteSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && IsWhiteSpace(text[end - 1])) {
        --end;
    }
    return std::u16string(text.substr(begin, end - begin));
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Reads "%d.%d.%d.%d" as the C library's scanner does: each number may follow white space and carry a
// sign; reading stops at the first text that does not fit; numbers not read stay 0.
std::array<long long, 4> ScanVersion(std::u16string_view text) {
    std::array<long long, 4> numbers{};
    std::size_t i = 0;
    for (std::size_t part = 0; part < numbers.size(); ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != u'.') {
                break;
            }
            ++i;
        }
        while (i < text.size() && IsWhiteSpace(text[i])) {
            ++i;
        }
        bool negative = false;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
            negative = text[i] == u'-';
            ++i;
        }
        const std::size_t digitsStart = i;
        long long value = 0;
        for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
            // Clamped like an overflowing int, so that a long number still compares as large.
            value = std::min<long long>(value * 10 + (text[i] - u'0'), INT_MAX + 1LL);
        }
        if (i == digitsStart) {
            break;
        }
        numbers[part] = negative ? -value : value;
    }
    return numbers;
}

// One piece of an HTTP date after its first ',': the parts between spaces.
std::vector<std::string> SplitAtSpaces(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = std::min(text.find(' ', start), text.size());
        if (end > start) {
            parts.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

int MonthNumber(std::string_view name) {
    static constexpr std::array<std::string_view, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    std::string upper(name);
    for (auto& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        if (upper == kMonths[i]) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

}  // namespace

std::u16string TrimSpaces(std::u16string_view text) {
    const auto begin = text.find_first_not_of(u' ');
    if (begin == std::u16string_view::npos) {
        return {};
    }
    const auto end = text.find_last_not_of(u' ');
    return std::u16string(text.substr(begin, end - begin + 1));
}

int SplitTrimmed(std::u16string_view text, char16_t separator, std::vector<std::u16string>& pieces) {
    pieces.clear();
    const std::u16string trimmed = TrimSpaces(text);
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        const auto end = std::min(trimmed.find(separator, start), trimmed.size());
        std::u16string piece = TrimSpaces(std::u16string_view(trimmed).substr(start, end - start));
        if (!piece.empty()) {
            pieces.push_back(std::move(piece));
        }
        start = end + 1;
    }
    return static_cast<int>(pieces.size());
}

int SplitList(char16_t separator, std::vector<std::u16string>& pieces, std::u16string_view text) {
    pieces.clear();
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find(separator, start), text.size());
        std::u16string piece = TrimWhiteSpace(text.substr(start, end - start));
        if (!piece.empty()) {
            pieces.push_back(std::move(piece));
        }
        start = end + 1;
    }
    return static_cast<int>(pieces.size());
}

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && UpperCase(a) == UpperCase(b);
}

std::string RemoveSubstring(std::string_view text, std::string_view part) {
    std::string result(text);
    if (part.empty()) {
        return result;
    }
    std::size_t at = result.find(part);
    while (at != std::string::npos) {
        result.erase(at, part.size());
        at = result.find(part, at);
    }
    return result;
}

int CompareVersions(std::u16string_view first, std::u16string_view second) {
    const auto a = ScanVersion(first);
    const auto b = ScanVersion(second);
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            return a[i] > b[i] ? 1 : -1;
        }
    }
    return 0;
}

std::string UnsignedText(std::uint32_t value) {
    return std::to_string(value);
}

std::u16string SignedText(std::int32_t value) {
    return queries::Wide(std::to_string(value));
}

std::u16string HexText(std::uint32_t value) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text;
    do {
        text.insert(text.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return text;
}

std::u16string AddTimeParam(std::u16string_view url) {
    const auto now = static_cast<std::uint32_t>(std::time(nullptr));
    return std::u16string(url) + (url.find(u'?') == std::u16string_view::npos ? u"?" : u"&") + u"_t=" +
           queries::Wide(UnsignedText(now));
}

bool IsHttpUrl(std::u16string_view text) {
    const std::u16string trimmed = TrimSpaces(text);
    return (StartsWith(trimmed, u"http://") && trimmed.size() >= 8) ||
           (StartsWith(trimmed, u"https://") && trimmed.size() >= 9);
}

bool SplitUrl(std::u16string_view url, std::u16string& host, std::u16string& object, int& port) {
    std::u16string text = TrimWhiteSpace(url);
    for (auto& c : text) {
        if (c == u'\\') {
            c = u'/';
        }
    }
    host.clear();
    object.clear();
    port = 0;
    const auto scheme = text.find(u"://");
    if (scheme != std::u16string::npos) {
        text.erase(0, scheme + 3);
    }
    const auto slash = text.find(u'/');
    if (slash == std::u16string::npos) {
        return false;
    }
    object = EscapeUrlPath(std::u16string_view(text).substr(slash));
    const std::u16string_view authority = std::u16string_view(text).substr(0, slash);
    // A bracketed IPv6 address keeps its colons; the port follows the closing bracket.
    const auto bracket =
        authority.size() > 0 && authority[0] == u'[' ? authority.find(u']') : std::u16string_view::npos;
    const auto colon = authority.find(u':', bracket == std::u16string_view::npos ? 0 : bracket);
    if (colon == std::u16string_view::npos) {
        host = std::u16string(authority);
        port = 80;
        return true;
    }
    host = std::u16string(authority.substr(0, colon));
    long value = 0;
    for (std::size_t i = colon + 1; i < authority.size() && authority[i] >= u'0' && authority[i] <= u'9';
         ++i) {
        value = value * 10 + (authority[i] - u'0');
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

std::int64_t ParseHttpDate(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) {
        return -1;
    }
    const auto parts = SplitAtSpaces(text.substr(comma + 1));
    if (parts.size() < 4) {
        return -1;
    }
    const int month = MonthNumber(parts[1]);
    if (month == 0) {
        return -1;  // an unknown month name would shift every number after it
    }
    char monthText[3];
    std::snprintf(monthText, sizeof(monthText), "%02d", month);
    const std::string joined = parts[2] + "-" + monthText + "-" + parts[0] + " " + parts[3];

    const auto count = [&](char c) { return std::count(joined.begin(), joined.end(), c); };
    if (count('-') < 2 && count('/') < 2 && count(':') < 2) {
        return -1;
    }
    std::vector<long> numbers;
    for (std::size_t i = 0; i < joined.size() && numbers.size() < 6;) {
        if (joined[i] < '0' || joined[i] > '9') {
            ++i;
            continue;
        }
        long value = 0;
        for (int digits = 0; i < joined.size() && digits < 7 && joined[i] >= '0' && joined[i] <= '9';
             ++digits, ++i) {
            value = value * 10 + (joined[i] - '0');
        }
        numbers.push_back(value);
    }
    if (numbers.size() < 3) {
        return -1;
    }
    const auto dateInRange = [&] {
        return numbers[0] >= 1000 && numbers[0] <= 9998 && numbers[1] >= 1 && numbers[1] <= 12 &&
               numbers[2] >= 1 && numbers[2] <= 31;
    };
    if (!dateInRange()) {
        return -1;
    }
    std::tm parts_tm{};
    parts_tm.tm_year = static_cast<int>(std::max(numbers[0], 1971L)) - 1900;
    parts_tm.tm_mon = static_cast<int>(numbers[1]) - 1;
    parts_tm.tm_mday = static_cast<int>(numbers[2]);
    if (numbers.size() == 6 && numbers[3] <= 23 && numbers[4] <= 59 && numbers[5] <= 59) {
        parts_tm.tm_hour = static_cast<int>(numbers[3]);
        parts_tm.tm_min = static_cast<int>(numbers[4]);
        parts_tm.tm_sec = static_cast<int>(numbers[5]);
    }
    parts_tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&parts_tm));
}
