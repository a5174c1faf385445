// Reading numbers out of configuration and other texts.
#pragma once

#include <cstdint>
#include <string_view>

// The integer at the start of the text, read as the configuration files have always been read: leading
// white space, an optional sign, then decimal digits up to the first other character. 0 when there are no
// digits; the int range's end when the number is too large.
std::int32_t LeadingInteger(std::u16string_view text);
// The same in the 64-bit range.
std::int64_t LeadingInteger64(std::u16string_view text);
// The same for narrow texts.
std::int64_t LeadingInteger64(std::string_view text);
