// SHA-256 digest (FIPS 180-4).
#pragma once

#include <array>
#include <string>
#include <string_view>

std::array<unsigned char, 32> Sha256(std::string_view bytes);
// 64 lower-case hexadecimal digits; an empty input gives an empty text.
std::string Sha256Hex(std::string_view bytes);
