// Helpers shared by the system query files; not part of the platform's interface.
#pragma once

#include <string>
#include <string_view>

#include "foundation/text_convert.h"

namespace queries {

inline std::u16string BrandOrDefault(std::u16string_view brand) {
    return brand.empty() ? std::u16string(u"Velmora") : std::u16string(brand);
}

inline std::string Narrow(std::u16string_view text) {
    return WideToUtf8(text);
}
inline std::u16string Wide(std::string_view text) {
    return Utf8ToWide(text);
}

}  // namespace queries
