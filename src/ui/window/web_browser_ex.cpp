#include "ui/window/web_browser_ex.h"

#include "platform/case_fold.h"
#include "ui/window/client_request.h"

namespace {

constexpr char16_t kClientFunction[] = u"VLClientFunction";
constexpr char16_t kClientLabel[] = u"VLClientLabel";

}  // namespace

CWebBrowserExCtrl::CWebBrowserExCtrl(std::function<bool(const std::u16string&)> openUrl)
    : openUrl_(std::move(openUrl)) {}

bool CWebBrowserExCtrl::IsTypeName(std::u16string_view typeName) {
    return UpperCase(typeName) == u"WEBBROWSEREX";
}

std::vector<std::u16string> CWebBrowserExCtrl::ExternalMethods() const {
    return {kClientFunction, kClientLabel};
}

std::optional<std::u16string> CWebBrowserExCtrl::CallExternal(std::u16string_view method,
                                                              const std::vector<std::u16string>& arguments) {
    if (method != kClientFunction || arguments.empty()) {
        return std::nullopt;
    }
    return AnswerClientRequest(arguments.back(), openUrl_);
}
