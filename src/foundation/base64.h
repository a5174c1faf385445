// Standard base64 with '=' padding and no line breaks.
#pragma once

#include <string>
#include <string_view>

std::string Base64Encode(std::string_view bytes);
// Groups of four characters; a '=' in the third or fourth place of a group ends the output.
std::string Base64Decode(std::string_view text);
// The text in the narrow encoding, base64-encoded, as UTF-16; length receives its length when given.
std::u16string Base64OfAnsi(std::u16string_view text, int* length = nullptr);
