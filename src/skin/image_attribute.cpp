#include "skin/image_attribute.h"

#include <vector>

#include "foundation/text_convert.h"
#include "foundation/text_values.h"

namespace {

std::optional<int> ParseDecimal(std::u16string_view text) {
    text = TrimSpace(text);
    bool negative = false;
    if (!text.empty() && text.front() == u'-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 7) {
        return std::nullopt;
    }
    int value = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        value = value * 10 + (c - u'0');
    }
    return negative ? -value : value;
}

std::optional<std::vector<int>> ParseInts(std::u16string_view text) {
    std::vector<int> values;
    while (true) {
        const std::size_t comma = text.find(u',');
        const auto value = ParseDecimal(text.substr(0, comma));
        if (!value) {
            return std::nullopt;
        }
        values.push_back(*value);
        if (comma == std::u16string_view::npos) {
            return values;
        }
        text.remove_prefix(comma + 1);
    }
}

}  // namespace

std::optional<int> ParseInteger(std::u16string_view text) {
    return ParseDecimal(text);
}

std::optional<SkinSize> ParseSize(std::u16string_view text) {
    const auto values = ParseInts(text);
    if (!values || values->size() != 2) {
        return std::nullopt;
    }
    return SkinSize{(*values)[0], (*values)[1]};
}

std::optional<SkinRect> ParseRect(std::u16string_view text) {
    const auto values = ParseInts(text);
    if (!values || values->size() != 4) {
        return std::nullopt;
    }
    return SkinRect{(*values)[0], (*values)[1], (*values)[2], (*values)[3]};
}

std::optional<SkinArgb> ParseColor(std::u16string_view text) {
    text = TrimSpace(text);
    if (text.empty() || text.front() != u'#' || (text.size() != 7 && text.size() != 9)) {
        return std::nullopt;
    }
    SkinArgb value = 0;
    for (const char16_t c : text.substr(1)) {
        const int digit = HexDigitValue(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = (value << 4) | static_cast<SkinArgb>(digit);
    }
    return text.size() == 7 ? (value | 0xFF000000u) : value;
}

std::optional<ImageRef> ParseImageRef(std::u16string_view text) {
    text = TrimSpace(text);
    if (text.empty()) {
        return std::nullopt;
    }
    ImageRef ref;
    if (text.find(u'=') == std::u16string_view::npos) {
        if (text.find(u'\'') != std::u16string_view::npos) {
            return std::nullopt;
        }
        ref.file = WideToUtf8(text);
        return ref;
    }
    while (true) {
        text = TrimSpace(text);
        if (text.empty()) {
            break;
        }
        const std::size_t equals = text.find(u'=');
        if (equals == std::u16string_view::npos || equals + 1 >= text.size() || text[equals + 1] != u'\'') {
            return std::nullopt;
        }
        const std::u16string_view key = TrimSpace(text.substr(0, equals));
        const std::size_t end = text.find(u'\'', equals + 2);
        if (end == std::u16string_view::npos) {
            return std::nullopt;
        }
        const std::u16string_view value = text.substr(equals + 2, end - equals - 2);
        text.remove_prefix(end + 1);
        if (key == u"file") {
            ref.file = WideToUtf8(value);
        } else if (key == u"res") {
            const auto id = ParseDecimal(value);
            if (!id || *id <= 0) {
                return std::nullopt;
            }
            ref.resourceId = *id;
        } else if (key == u"restype") {
            ref.resourceType = value;
        } else if (key == u"corner" || key == u"source" || key == u"dest") {
            const auto rect = ParseRect(value);
            if (!rect) {
                return std::nullopt;
            }
            if (key == u"corner") {
                ref.corner = *rect;
            } else if (key == u"source") {
                ref.source = *rect;
            } else {
                ref.dest = *rect;
            }
        } else {
            return std::nullopt;
        }
    }
    // Exactly one place to take the image from.
    const bool fromArchive = !ref.file.empty();
    const bool fromResource = ref.resourceId != 0 && !ref.resourceType.empty();
    if (fromArchive == fromResource ||
        (!fromResource && (ref.resourceId != 0 || !ref.resourceType.empty()))) {
        return std::nullopt;
    }
    return ref;
}
