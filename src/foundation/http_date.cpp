#include "foundation/http_date.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "foundation/text_values.h"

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

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146'097 + dayOfEra - 719'468;
}

// 1 to 12 for a month's English short name in any letter case; 0 for anything else. Bytes are taken
// one unit each: no other text could match.
template <typename Char>
int MonthNumber(std::basic_string_view<Char> name) {
    constexpr std::u16string_view kMonths[] = {u"jan", u"feb", u"mar", u"apr", u"may", u"jun",
                                               u"jul", u"aug", u"sep", u"oct", u"nov", u"dec"};
    std::u16string lower(name.begin(), name.end());
    lower = AsciiLower(lower);
    for (int month = 0; month < 12; ++month) {
        if (lower == kMonths[month]) {
            return month + 1;
        }
    }
    return 0;
}

}  // namespace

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
    const int month = MonthNumber<char16_t>(parts[1]);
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

std::int64_t ParseHttpDate(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) {
        return -1;
    }
    const auto parts = SplitAtSpaces(text.substr(comma + 1));
    if (parts.size() < 4) {
        return -1;
    }
    const int month = MonthNumber<char>(parts[1]);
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
    // mktime rather than ReadHttpDate's conversion: the two answer differently within the hour that
    // summer time repeats or skips, and this reading keeps the answers its callers have had.
    return static_cast<std::int64_t>(std::mktime(&parts_tm));
}
