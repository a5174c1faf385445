/*
 * Converts bytes to base64 text and back with one alphabet string and a six-bit lookup table built
 * from it at compile time. Encoding packs each three bytes into a 24-bit group and emits four
 * six-bit indexes, padding a short final group with '='. Decoding rebuilds the groups four
 * characters at a time and stops at the first padding. Base64OfAnsi narrows UTF-16 text first,
 * then widens the ASCII result back.
 */
#include "foundation/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "foundation/text_convert.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Six-bit value of every byte; bytes outside the alphabet count as zero bits, so a corrupt text decodes
// to wrong bytes rather than to a read outside the table.
constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    for (std::uint8_t i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kDecodeTable = MakeDecodeTable();

}  // namespace

std::string Base64Encode(std::string_view bytes) {
    std::string text;
    // Each started group of three bytes becomes four characters: 4 bytes reserve (6 / 3) * 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1]))
                                        << 8 |
                                    static_cast<unsigned char>(bytes[i + 2]);
        text += kAlphabet[group >> 18];
        text += kAlphabet[(group >> 12) & 63];
        text += kAlphabet[(group >> 6) & 63];
        text += kAlphabet[group & 63];
    }
    // Here rest is 0, 1 or 2. One byte 'M' gives group 0x4D0000, indexes 19 and 16, so "TQ==".
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) {
            group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        }
        text += kAlphabet[group >> 18];
        text += kAlphabet[(group >> 12) & 63];
        text += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

// A final group of two or three characters decodes as if it were padded; a single character carries
// less than a byte and gives nothing.
std::string Base64Decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 2);
    for (std::size_t i = 0; i + 1 < text.size(); i += 4) {
        const std::size_t count = std::min<std::size_t>(4, text.size() - i);
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            // Characters past the end enter as byte 0, which maps to zero bits, so a short group
            // shifts into place as if padded.
            const auto c = static_cast<unsigned char>(j < count ? text[i + j] : 0);
            group = group << 6 | kDecodeTable[c];
        }
        bytes += static_cast<char>(group >> 16);
        // Two characters hold 12 bits, enough for only one whole byte.
        if (count < 3 || text[i + 2] == '=') {
            break;
        }
        bytes += static_cast<char>(group >> 8);
        if (count < 4 || text[i + 3] == '=') {
            break;
        }
        bytes += static_cast<char>(group);
    }
    return bytes;
}

std::u16string Base64OfAnsi(std::u16string_view text, int* length) {
    const std::string encoded = Base64Encode(WideToAnsi(text));
    // Every encoded character is ASCII, so widening each one unit for unit keeps the text.
    std::u16string wide(encoded.begin(), encoded.end());
    if (length != nullptr) {
        *length = static_cast<int>(wide.size());
    }
    return wide;
}
