/*
 * Walks the text one UTF-8 sequence at a time. Valid sequences of printable code points are
 * copied. Control code points are written as \xHH for every byte of their encoding. A byte that
 * starts no valid sequence is escaped alone, and decoding resumes at the next byte.
 */
#include "foundation/printable_text.h"

#include <cstdint>

namespace {

void AppendEscaped(std::string& out, std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += "\\x";
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
}

// The length of the valid UTF-8 sequence at the start of text, and its code point; 0 when it is not one.
std::size_t SequenceAt(std::string_view text, std::uint32_t& codePoint) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    // C0 and C1 leads could only start overlong forms, and F5 and above lie beyond U+10FFFF, so
    // these are refused here.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    // minimum refuses overlong encodings: E0 80 80 decodes to 0, below 0x800, so it counts as no
    // sequence.
    return codePoint < minimum || codePoint > 0x10FFFF || surrogate ? 0 : length;
}

bool IsControl(std::uint32_t codePoint) {
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

}  // namespace

std::string PrintableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::uint32_t codePoint = 0;
        std::size_t length = SequenceAt(text, codePoint);
        if (length == 0) {
            // Only the first byte is escaped, so the bytes after a broken or truncated sequence
            // are checked again on their own.
            AppendEscaped(out, text.substr(0, 1));
            length = 1;
        } else if (IsControl(codePoint)) {
            AppendEscaped(out, text.substr(0, length));
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out;
}
