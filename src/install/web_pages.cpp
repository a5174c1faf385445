#include "install/web_pages.h"

#include "foundation/text_convert.h"

std::u16string PageQuery(std::u16string_view clientSign, std::u16string_view productId, std::int64_t now,
                         std::u16string_view productVersion) {
    return u"client_sign=" + std::u16string(clientSign) + u"&m_nProductID=" + std::u16string(productId) +
           u"&installtime=" + Utf8ToWide(std::to_string(now)) + u"&product_version=" +
           std::u16string(productVersion);
}

std::u16string WithQuery(std::u16string_view url, std::u16string_view query) {
    const bool hasQuery = url.find(u'?') != std::u16string_view::npos;
    return std::u16string(url) + (hasQuery ? u"&" : u"?") + std::u16string(query);
}

std::vector<std::u16string> JumpPages(std::u16string_view list) {
    std::vector<std::u16string> pages;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(u';', start);
        if (end == std::u16string_view::npos) {
            end = list.size();
        }
        if (end > start) {
            pages.emplace_back(list.substr(start, end - start));
        }
        start = end + 1;
    }
    return pages;
}

std::u16string PackagePageUrl(std::u16string_view packageUrl) {
    std::u16string url(packageUrl);
    const std::u16string_view from = u"cbs_down";
    std::size_t at = 0;
    while ((at = url.find(from, at)) != std::u16string::npos) {
        url.replace(at, from.size(), u"retry");
        at += 5;
    }
    return url;
}
