// Upper-casing of UTF-16 text for comparisons without regard to case (registry names, texts).
#pragma once

#include <string>
#include <string_view>

// The upper-case form of each unit by Unicode's simple mapping (surrogates stay as they are).
std::u16string UpperCase(std::u16string_view text);
