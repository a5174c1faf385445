#include "ui/window/client_request.h"

#include "foundation/url.h"

namespace {

constexpr std::u16string_view kOpenBrowserAction = u"\"action\":\"VL_APP_OPEN_BROWSER\"";
constexpr std::u16string_view kPageToAppMode = u"\"mode\":\"h5_to_app\"";
constexpr std::u16string_view kUrlKey = u"\"url\":\"";

}  // namespace

std::u16string ClientRequestAddress(std::u16string_view request) {
    const std::size_t key = request.find(kUrlKey);
    if (key == std::u16string_view::npos) {
        return {};
    }
    const std::size_t start = key + kUrlKey.size();
    const std::size_t end = request.find(u'"', start);
    if (end == std::u16string_view::npos) {
        return {};
    }
    return std::u16string(request.substr(start, end - start));
}

std::u16string AnswerClientRequest(std::u16string_view request,
                                   const std::function<bool(const std::u16string&)>& openUrl) {
    if (request.find(kOpenBrowserAction) == std::u16string_view::npos ||
        request.find(kPageToAppMode) == std::u16string_view::npos) {
        return kClientReplyUnsupported;
    }
    const std::u16string address = ClientRequestAddress(request);
    if (!IsHttpUrl(address)) {
        return kClientReplyOpenFailed;
    }
    return openUrl(AddTimeParam(address)) ? kClientReplyOpened : kClientReplyOpenFailed;
}
