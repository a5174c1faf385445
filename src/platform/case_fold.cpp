#include "platform/case_fold.h"

#include <locale.h>

#include <cwctype>

namespace {

// The C library's Unicode case table, independent of the process's own locale settings. Made once and
// kept for the life of the process; nullptr when the system lacks it (only ASCII is folded then).
locale_t UnicodeLocale() {
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

char16_t UpperUnit(char16_t unit, locale_t locale) {
    if (unit < 0x80) {
        return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - (u'a' - u'A')) : unit;
    }
    if (locale == nullptr || (unit >= 0xD800 && unit <= 0xDFFF)) {
        return unit;
    }
    const wint_t upper = ::towupper_l(static_cast<wint_t>(unit), locale);
    // A few letters map outside the BMP or to nothing representable; they stay as they are.
    return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

}  // namespace

std::u16string UpperCase(std::u16string_view text) {
    const locale_t locale = UnicodeLocale();
    std::u16string result(text);
    for (auto& unit : result) {
        unit = UpperUnit(unit, locale);
    }
    return result;
}
