/*
 * Expands printf-style conversions in UTF-16 catalogue texts without trusting the conversion
 * letters. ParseConversion measures one conversion that starts at a '%' and records its flags,
 * width and precision. CatalogPlaceholders lists the kinds it finds. FormatCatalogText copies
 * plain text, sends each conversion that has an argument to FormatText or FormatNumber by the
 * argument's own type, and copies the rest as written. Widths and precisions are clamped to
 * kMaxField before any padding is built.
 */
#include "catalog/catalog_format.h"

#include <algorithm>

namespace {

// Wider fields than this are no text for a window; the bound keeps a hostile width from asking for
// gigabytes.
constexpr std::size_t kMaxField = 4096;

// One parsed conversion. The default value, kind '?' spanning one character, is what every
// unrecognised or unfinished conversion returns.
struct Conversion {
    std::size_t length = 1;  // characters of the format that the conversion spans
    char kind = '?';         // 's', 'd', '%' or '?'
    bool leftAlign = false;
    bool zeroPad = false;
    std::size_t width = 0;
    bool hasPrecision = false;
    std::size_t precision = 0;
};

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

std::size_t ReadNumber(std::u16string_view format, std::size_t& i) {
    std::size_t value = 0;
    while (i < format.size() && IsDigit(format[i])) {
        // Clamping at every step keeps value * 10 far below overflow: "%99999s" gives width 4096,
        // and so does a run of hundreds of digits.
        value = std::min<std::size_t>(value * 10 + (format[i] - u'0'), kMaxField);
        ++i;
    }
    return value;
}

// The conversion that starts at format[start] == '%'. An unknown one spans only the '%', so whatever
// follows is copied as plain text.
Conversion ParseConversion(std::u16string_view format, std::size_t start) {
    Conversion conversion;
    std::size_t i = start + 1;
    // "%%" is checked before the flags, so the second '%' is never read as the start of another
    // conversion.
    if (i < format.size() && format[i] == u'%') {
        conversion.kind = '%';
        conversion.length = 2;
        return conversion;
    }
    // '+', ' ' and '#' are consumed here but change no output; only '-' and '0' are recorded.
    for (; i < format.size() && std::u16string_view(u"-+ 0#").find(format[i]) != std::u16string_view::npos;
         ++i) {
        conversion.leftAlign = conversion.leftAlign || format[i] == u'-';
        conversion.zeroPad = conversion.zeroPad || format[i] == u'0';
    }
    conversion.width = ReadNumber(format, i);
    if (i < format.size() && format[i] == u'.') {
        ++i;
        conversion.hasPrecision = true;
        conversion.precision = ReadNumber(format, i);
    }
    // A length prefix only moves where the letter is looked for: "%I64d" and "%lld" both reach the
    // 'd'.
    if (format.substr(i).starts_with(u"I64") || format.substr(i).starts_with(u"I32")) {
        i += 3;
    } else {
        while (i < format.size() && (format[i] == u'h' || format[i] == u'l' || format[i] == u'z')) {
            ++i;
        }
    }
    // A conversion that runs to the end of the text, such as a trailing "%-5", becomes a
    // one-character '?', so the rest is copied as text.
    if (i >= format.size()) {
        return Conversion{};
    }
    switch (format[i]) {
        case u's':
        case u'S':
            conversion.kind = 's';
            break;
        case u'd':
        case u'i':
        case u'u':
            conversion.kind = 'd';
            break;
        default:
            return Conversion{};
    }
    // For "%-5.2ls" starting at 0 the letter sits at index 6, so the conversion spans 7
    // characters.
    conversion.length = i + 1 - start;
    return conversion;
}

std::u16string Digits(long long value) {
    // Built from the magnitude as unsigned, so the most negative value needs no special case.
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : value;
    std::u16string digits;
    // The do-while writes "0" for zero, where a while loop would write nothing.
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    return digits;
}

std::u16string FormatNumber(const Conversion& conversion, long long value) {
    std::u16string digits = Digits(value);
    if (conversion.hasPrecision && digits.size() < conversion.precision) {
        digits.insert(0, conversion.precision - digits.size(), u'0');
    }
    const std::u16string sign = value < 0 ? u"-" : u"";
    const std::size_t used = sign.size() + digits.size();
    if (used >= conversion.width) {
        return sign + digits;
    }
    const std::size_t pad = conversion.width - used;
    if (conversion.leftAlign) {
        return sign + digits + std::u16string(pad, u' ');
    }
    // As in printf, '-' wins over '0', and a precision turns zero padding off: width 6, flag '0'
    // and value -42 give "-00042", but adding ".1" gives "   -42".
    if (conversion.zeroPad && !conversion.hasPrecision) {
        return sign + std::u16string(pad, u'0') + digits;
    }
    return std::u16string(pad, u' ') + sign + digits;
}

std::u16string FormatText(const Conversion& conversion, std::u16string_view text) {
    // The precision cuts the text to that many UTF-16 units before the width pads it with spaces;
    // the '0' flag has no effect on text.
    if (conversion.hasPrecision && text.size() > conversion.precision) {
        text = text.substr(0, conversion.precision);
    }
    if (text.size() >= conversion.width) {
        return std::u16string(text);
    }
    const std::u16string pad(conversion.width - text.size(), u' ');
    return conversion.leftAlign ? std::u16string(text) + pad : pad + std::u16string(text);
}

}  // namespace

// Walks the format the same way FormatCatalogText does, so the letters returned are, in order, the
// slots that would take arguments.
std::string CatalogPlaceholders(std::u16string_view format) {
    std::string kinds;
    for (std::size_t i = 0; i < format.size();) {
        if (format[i] != u'%') {
            ++i;
            continue;
        }
        const Conversion conversion = ParseConversion(format, i);
        // A "%%" adds no letter, but a '?' is kept, so a stray percent sign shows up in the list.
        if (conversion.kind != '%') {
            kinds += conversion.kind;
        }
        i += conversion.length;
    }
    return kinds;
}

std::u16string FormatCatalogText(std::u16string_view format, std::initializer_list<CatalogArg> args,
                                 std::size_t maxChars) {
    std::u16string result;
    const CatalogArg* next = args.begin();
    // The loop stops once the result passes maxChars, so a long format is not expanded further,
    // and the cut below trims the overshoot. With the default npos it never stops early.
    for (std::size_t i = 0; i < format.size() && result.size() <= maxChars;) {
        if (format[i] != u'%') {
            result += format[i++];
            continue;
        }
        const Conversion conversion = ParseConversion(format, i);
        if (conversion.kind == '%') {
            result += u'%';
        } else if (conversion.kind == '?' || next == args.end()) {
            result.append(format.substr(i, conversion.length));
        } else if (const auto* text = std::get_if<std::u16string_view>(next)) {
            result += FormatText(conversion, *text);
            ++next;
        } else {
            result += FormatNumber(conversion, std::get<long long>(*next));
            ++next;
        }
        i += conversion.length;
    }
    if (result.size() > maxChars) {
        result.resize(maxChars);
        // A high surrogate left as the last unit is dropped. With maxChars 3 and "ab" followed by
        // a pair, the cut leaves "ab" plus half the pair, and this pop leaves "ab".
        if (!result.empty() && result.back() >= 0xD800 && result.back() <= 0xDBFF) {
            result.pop_back();
        }
    }
    return result;
}
