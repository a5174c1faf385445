#include "net/http_text.h"

#include <cstddef>

namespace {

// Where the path of a URL starts: the first '/' after the scheme separator (or from the start when the
// URL names no scheme); npos when it has no path.
std::size_t UrlPathStart(std::u16string_view url) {
    const auto scheme = url.find(kSchemeSeparator);
    return url.find(u'/', scheme == std::u16string_view::npos ? 0 : scheme + kSchemeSeparator.size());
}

}  // namespace

std::u16string AsciiLower(std::u16string_view text) {
    std::u16string lower(text);
    for (auto& unit : lower) {
        if (unit >= u'A' && unit <= u'Z') {
            unit = static_cast<char16_t>(unit - u'A' + u'a');
        }
    }
    return lower;
}

std::u16string_view TrimSpace(std::u16string_view text) {
    constexpr std::u16string_view kSpace = u" \t\r\n\v\f";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::u16string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

void ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to) {
    if (from.empty()) {
        return;
    }
    for (auto at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

bool HasControlCharacter(std::u16string_view text) {
    for (const char16_t unit : text) {
        if (unit < 0x20 || unit == 0x7F) {
            return true;
        }
    }
    return false;
}

std::u16string DecimalText(unsigned value) {
    std::u16string digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    return digits;
}

bool ReadUrlPort(std::u16string_view text, std::uint16_t& port) {
    if (text.empty() || text.size() > 5) {
        return false;
    }
    unsigned value = 0;
    for (const char16_t unit : text) {
        if (unit < u'0' || unit > u'9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(unit - u'0');
    }
    if (value < 1 || value > 65535) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

std::u16string ResolveRelativeUrl(std::u16string_view currentUrl, std::u16string relative) {
    int levelsUp = 0;
    for (auto up = relative.find(u"../"); up != std::u16string::npos; up = relative.find(u"../")) {
        relative.erase(0, up + 3);
        ++levelsUp;
    }
    std::u16string base(currentUrl);
    const auto query = base.find_first_of(u"?#", 1);
    if (query != std::u16string::npos) {
        base.resize(query);
    }
    const auto root = UrlPathStart(base);
    for (int cut = 0; cut <= levelsUp; ++cut) {
        const auto last = base.rfind(u'/');
        if (last == std::u16string::npos || root == std::u16string::npos || last < root) {
            break;
        }
        base.resize(last);
    }
    if (relative.starts_with(u"./")) {
        relative.erase(0, 2);
    }
    return base + u"/" + relative;
}
