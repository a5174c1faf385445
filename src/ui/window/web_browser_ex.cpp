/*
 * Routes a page's window.external calls to the open-browser answer and throttles the opens with a
 * sliding one-minute window. TakeOpen drops timestamps older than a minute and refuses once
 * kOpensPerMinute are left in the window. It also counts the refusals, which LogRefusedOpens
 * reports as one warning line on the next granted open or when the control is destroyed.
 */
#include "ui/window/web_browser_ex.h"

#include "foundation/log.h"
#include "platform/case_fold.h"
#include "ui/window/client_request.h"

namespace {

constexpr char16_t kClientFunction[] = u"VLClientFunction";
constexpr char16_t kClientLabel[] = u"VLClientLabel";
constexpr std::chrono::minutes kOpenWindow{1};

}  // namespace

CWebBrowserExCtrl::CWebBrowserExCtrl(std::function<bool(const std::u16string&)> openUrl, Clock clock)
    : openUrl_(std::move(openUrl)),
      clock_(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)) {}

CWebBrowserExCtrl::~CWebBrowserExCtrl() {
    LogRefusedOpens();
}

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
    // Only the last argument is handed to AnswerClientRequest; any earlier ones are ignored.
    return AnswerClientRequest(arguments.back(), [this](const std::u16string& url) {
        // A page that asks without end must not start a browser each time.
        return TakeOpen() && openUrl_(url);
    });
}

// With kOpensPerMinute at 5 and opens at 0s, 10s, 20s, 30s and 40s, a request at 50s is refused.
// At 61s the 0s entry has aged out (61s ≥ 60s), so that request is granted and recorded.
bool CWebBrowserExCtrl::TakeOpen() {
    const auto now = clock_();
    while (!opens_.empty() && now - opens_.front() >= kOpenWindow) {
        opens_.pop_front();
    }
    if (opens_.size() >= kOpensPerMinute) {
        ++refusedOpens_;
        return false;
    }
    // Pending refusals are logged before this open is recorded, so their line appears once the
    // limit lets an address through again.
    LogRefusedOpens();
    opens_.push_back(now);
    return true;
}

void CWebBrowserExCtrl::LogRefusedOpens() {
    if (refusedOpens_ != 0) {
        LogWarn("open browser, %zu addresses refused: more than %zu a minute.", refusedOpens_,
                kOpensPerMinute);
        refusedOpens_ = 0;
    }
}
