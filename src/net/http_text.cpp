#include "net/http_text.h"

#include <cstddef>

namespace {

// Where the path of a URL starts: the first '/' after the scheme separator (or from the start when the
// URL names no scheme); npos when it has no path.
std::size_t UrlPathStart(std::u16string_view url) {
    const UrlParts parts = SplitUrlParts(url);
    return parts.hasPath ? static_cast<std::size_t>(parts.path.data() - url.data())
                         : std::u16string_view::npos;
}

}  // namespace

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
