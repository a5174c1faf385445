#include "foundation/text_convert.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

void AppendUtf8(char32_t code, std::string& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

void AppendUtf16(char32_t code, std::u16string& out) {
    if (code < 0x10000) {
        out += static_cast<char16_t>(code);
    } else {
        code -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (code >> 10));
        out += static_cast<char16_t>(0xDC00 | (code & 0x3FF));
    }
}

// The Next* decoders read one code point at position i and advance i. An invalid sequence gives nullopt
// and advances past its longest valid beginning (at least one unit): the part that one replacement
// character stands for, as the Unicode standard recommends.
std::optional<char32_t> NextFromUtf16(std::u16string_view text, std::size_t& i) {
    const char32_t unit = text[i++];
    if (IsHighSurrogate(unit)) {
        if (i < text.size() && IsLowSurrogate(text[i])) {
            const char32_t low = text[i++];
            return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        return std::nullopt;
    }
    if (IsLowSurrogate(unit)) {
        return std::nullopt;
    }
    return unit;
}

// Well-formed UTF-8 as the Unicode standard defines it: no overlong forms, no surrogates, nothing above
// U+10FFFF. The second byte's range depends on the lead byte; later bytes are plain continuation bytes.
std::optional<char32_t> NextFromUtf8(std::string_view bytes, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(bytes[i++]);
    if (lead < 0x80) {
        return lead;
    }
    int trailing = 0;
    char32_t code = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailing = 2;
        code = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailing = 3;
        code = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return std::nullopt;
    }
    for (int k = 0; k < trailing; ++k) {
        if (i >= bytes.size()) {
            return std::nullopt;
        }
        const auto next = static_cast<unsigned char>(bytes[i]);
        if (next < low || next > high) {
            return std::nullopt;
        }
        low = 0x80;
        high = 0xBF;
        code = code << 6 | (next & 0x3F);
        ++i;
    }
    return code;
}

std::u16string_view UpToZero(std::u16string_view text) {
    return text.substr(0, text.find(u'\0'));
}
std::string_view UpToZero(std::string_view bytes) {
    return bytes.substr(0, bytes.find('\0'));
}

// Makes a locale current for the calling thread only and restores the previous one when it ends.
class ThreadLocale {
  public:
    explicit ThreadLocale(locale_t locale) : locale_(locale), previous_(uselocale(locale)) {}
    ~ThreadLocale() {
        uselocale(previous_);
        freelocale(locale_);
    }
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;

  private:
    locale_t locale_;
    locale_t previous_;
};

// The user's default locale. The narrow encoding of this system is UTF-8, so where no locale is
// configured (the C locale, as under pkexec or in a service) or the configured one is not installed,
// C.UTF-8 stands in rather than failing on every byte above 0x7F.
locale_t NewUserLocale() {
    locale_t locale = newlocale(LC_ALL_MASK, "", nullptr);
    if (locale != nullptr && std::strcmp(nl_langinfo_l(CODESET, locale), "ANSI_X3.4-1968") == 0) {
        freelocale(locale);
        locale = nullptr;
    }
    if (locale == nullptr) {
        locale = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
    }
    return locale;
}

}  // namespace

std::string WideToUtf8(std::u16string_view text) {
    text = UpToZero(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        AppendUtf8(NextFromUtf16(text, i).value_or(kReplacement), out);
    }
    return out;
}

std::string WideToAnsi(std::u16string_view text) {
    return WideToUtf8(text);
}

std::u16string Utf8ToWide(std::string_view bytes) {
    bytes = UpToZero(bytes);
    std::u16string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        AppendUtf16(NextFromUtf8(bytes, i).value_or(kReplacement), out);
    }
    return out;
}

std::u16string AnsiToWide(std::string_view bytes) {
    return Utf8ToWide(bytes);
}

std::string WideToUtf8Strict(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto code = NextFromUtf16(text, i);
        if (!code) {
            return {};
        }
        AppendUtf8(*code, out);
    }
    return out;
}

std::u16string Utf8ToWideStrict(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto code = NextFromUtf8(bytes, i);
        if (!code) {
            return {};
        }
        AppendUtf16(*code, out);
    }
    return out;
}

std::u16string LocaleToWide(std::string_view bytes) {
    const std::string text(UpToZero(bytes));
    locale_t locale = NewUserLocale();
    if (locale == nullptr) {
        return {};
    }
    // Every wide character takes at least one byte, so the byte length plus the terminator always fits.
    std::vector<wchar_t> wide(text.size() + 1);
    std::size_t count;
    {
        const ThreadLocale current(locale);
        count = std::mbstowcs(wide.data(), text.c_str(), wide.size());
    }
    if (count == static_cast<std::size_t>(-1)) {
        return {};
    }
    std::u16string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto code = static_cast<char32_t>(wide[i]);
        const bool valid = code <= 0x10FFFF && !IsHighSurrogate(code) && !IsLowSurrogate(code);
        AppendUtf16(valid ? code : kReplacement, out);
    }
    return out;
}

void WideToCodePage(const char16_t* text, char* buffer, std::size_t bufferSize, unsigned codePage) {
    if (buffer == nullptr || bufferSize == 0) {
        return;
    }
    buffer[0] = '\0';
    constexpr unsigned kNarrowCodePage = 0;
    constexpr unsigned kUtf8CodePage = 65001;
    if (text == nullptr || (codePage != kNarrowCodePage && codePage != kUtf8CodePage)) {
        return;
    }
    const std::string bytes = WideToUtf8(std::u16string_view(text));
    if (bytes.size() >= bufferSize) {
        return;
    }
    std::memcpy(buffer, bytes.c_str(), bytes.size() + 1);
}
