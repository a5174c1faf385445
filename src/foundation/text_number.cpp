/*
 * Parses the decimal integer at the start of a UTF-16 or narrow text, saturating instead of
 * overflowing. One template serves both character types. The 32-bit form takes the 64-bit result
 * and clamps it into the int32 range, so both widths read the text the same way.
 */
#include "foundation/text_number.h"

#include <limits>

namespace {

template <typename Char>
std::int64_t ReadLeadingInteger64(std::basic_string_view<Char> text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Saturates at 2^63, one past the largest int64, so the negative side can still reach its
        // minimum. For example, "-9223372036854775808" gives exactly INT64_MIN, and any longer
        // number stays pinned at 2^63.
        value = value > (kMax + 1 - digit) / 10 ? kMax + 1 : value * 10 + digit;
    }
    if (negative) {
        return value > kMax ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value);
    }
    return value > kMax ? static_cast<std::int64_t>(kMax) : static_cast<std::int64_t>(value);
}

}  // namespace

std::int64_t LeadingInteger64(std::u16string_view text) {
    return ReadLeadingInteger64(text);
}

std::int64_t LeadingInteger64(std::string_view text) {
    return ReadLeadingInteger64(text);
}

std::int32_t LeadingInteger(std::u16string_view text) {
    const std::int64_t value = LeadingInteger64(text);
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    // "3000000000" reads as 3000000000 in 64 bits and becomes INT32_MAX here.
    return static_cast<std::int32_t>(value < kMin ? kMin : (value > kMax ? kMax : value));
}
