#include "install/package_task.h"

#include <chrono>

#include "foundation/text_convert.h"

std::string KindName(std::int32_t kind) {
    switch (kind) {
        case kKindDotNet:
            return "donet";
        case kKindDependent:
            return "depend";
        default:
            return "product";
    }
}

std::string UrlHost(std::u16string_view url) {
    const auto scheme = url.find(u"://");
    if (scheme == std::u16string_view::npos) {
        return {};
    }
    const auto start = scheme + 3;
    const auto end = url.find(u'/', start);
    return WideToUtf8(
        url.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start));
}

std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
