/*
 * Small string helpers for trimming, splitting, replacing, ASCII lowercasing, control-character
 * checks, version comparison and number formatting, mostly on UTF-16 text. CompareVersions relies
 * on ScanVersion to read up to four dotted numbers, and SignedText goes through Utf8ToWide from
 * the conversion code.
 */
#include "foundation/text_values.h"

#include <algorithm>
#include <array>
#include <climits>

#include "foundation/text_convert.h"

namespace {

bool IsWhiteSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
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
        // A part with no digits, even after a sign, ends the scan. "1.x.3" scans as {1,0,0,0}.
        if (i == digitsStart) {
            break;
        }
        numbers[part] = negative ? -value : value;
    }
    return numbers;
}

}  // namespace

// Trims only the space character and returns a copy, whereas TrimSpace also strips tab and the
// line-break characters and returns a view into the caller's text.
std::u16string TrimSpaces(std::u16string_view text) {
    const auto begin = text.find_first_not_of(u' ');
    if (begin == std::u16string_view::npos) {
        return {};
    }
    const auto end = text.find_last_not_of(u' ');
    return std::u16string(text.substr(begin, end - begin + 1));
}

std::u16string_view TrimSpace(std::u16string_view text) {
    constexpr std::u16string_view kSpace = u" \t\r\n\v\f";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::u16string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

// The whole text and each piece are trimmed of spaces only, so tabs inside pieces survive.
int SplitTrimmed(std::u16string_view text, char16_t separator, std::vector<std::u16string>& pieces) {
    pieces.clear();
    const std::u16string trimmed = TrimSpaces(text);
    std::size_t start = 0;
    // The <= bound makes the loop visit the piece after the last separator. Empty pieces are
    // dropped, so "a,,b," gives {a,b} and returns 2.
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

// The text comes last here, and each piece is trimmed of all six white-space characters.
int SplitList(char16_t separator, std::vector<std::u16string>& pieces, std::u16string_view text) {
    pieces.clear();
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find(separator, start), text.size());
        const std::u16string_view piece = TrimSpace(text.substr(start, end - start));
        if (!piece.empty()) {
            pieces.emplace_back(piece);
        }
        start = end + 1;
    }
    return static_cast<int>(pieces.size());
}

std::string RemoveSubstring(std::string_view text, std::string_view part) {
    std::string result(text);
    if (part.empty()) {
        return result;
    }
    std::size_t at = result.find(part);
    while (at != std::string::npos) {
        result.erase(at, part.size());
        // The search resumes at the erase point, so text before it is not scanned again. "aabb"
        // without "ab" gives "ab".
        at = result.find(part, at);
    }
    return result;
}

void ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to) {
    if (from.empty()) {
        return;
    }
    // The search resumes after the inserted text, so a replacement that contains from is not
    // replaced again. Replacing "a" with "aa" in "aXa" gives "aaXaa".
    for (auto at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::u16string AsciiLower(std::u16string_view text) {
    std::u16string lower(text);
    for (auto& unit : lower) {
        if (unit >= u'A' && unit <= u'Z') {
            unit = static_cast<char16_t>(unit - u'A' + u'a');
        }
    }
    return lower;
}

bool HasControlCharacter(std::u16string_view text) {
    for (const char16_t unit : text) {
        // Tab, CR and LF count as control characters too.
        if (unit < 0x20 || unit == 0x7F) {
            return true;
        }
    }
    return false;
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

std::u16string DecimalText(unsigned value) {
    std::u16string digits;
    // The do-while ensures 0 yields "0" instead of an empty string.
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    return digits;
}

std::u16string SignedText(std::int32_t value) {
    return Utf8ToWide(std::to_string(value));
}

// Uppercase digits with no prefix or padding, so 255 gives "FF".
std::u16string HexText(std::uint32_t value) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text;
    do {
        text.insert(text.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return text;
}
