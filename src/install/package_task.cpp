/*
 * Small helpers around package tasks: the analytics name of a kind, the per-task save folder, a
 * URL's host and the current time in seconds.
 */
#include "install/package_task.h"

#include <chrono>

#include "foundation/text_convert.h"
#include "foundation/url.h"

// Any kind not listed is named "product".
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

// For example, base "/tmp/dl" and id 42 give "/tmp/dl/42/"; an empty base gives an empty folder.
std::u16string TaskFolder(std::u16string_view base, std::int32_t productId) {
    std::u16string folder(base);
    if (folder.empty()) {
        return folder;
    }
    if (folder.back() != u'/') {
        folder.push_back(u'/');
    }
    return folder + Utf8ToWide(std::to_string(productId)) + u"/";
}

std::string UrlHost(std::u16string_view url) {
    const UrlParts parts = SplitUrlParts(url);
    return parts.hasScheme ? WideToUtf8(parts.authority) : std::string();
}

std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
