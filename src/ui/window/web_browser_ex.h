// The installer's browser control ("WebBrowserEx" in the skin): the framework's browser with the host
// object that its pages call as "window.external". "VLClientFunction(text)" answers the open-browser
// request (client_request.h) at once; "VLClientLabel" is a name the object knows but no call it takes,
// so a page's call of it fails as an unknown member, as does "VLClientFunction" without an argument.
//
// A page may have the user's browser open at most kOpensPerMinute addresses in any minute: the requests
// beyond are answered as a failed open, and logged as one line with their count when the next address
// is opened or the control goes.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "skin/browser_control.h"

class CWebBrowserExCtrl : public BrowserControl {
  public:
    static constexpr std::size_t kOpensPerMinute = 5;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // openUrl hands an address to the user's web browser; true when the browser was started. clock (the
    // steady clock when empty) times the opens.
    explicit CWebBrowserExCtrl(std::function<bool(const std::u16string&)> openUrl, Clock clock = {});
    ~CWebBrowserExCtrl() override;

    // Whether a skin's type name is this control's ("WebBrowserEx", in any letter case).
    static bool IsTypeName(std::u16string_view typeName);

    std::vector<std::u16string> ExternalMethods() const override;
    std::optional<std::u16string> CallExternal(std::u16string_view method,
                                               const std::vector<std::u16string>& arguments) override;

  private:
    // Whether one more address may be opened now; counts it when so.
    bool TakeOpen();
    void LogRefusedOpens();

    std::function<bool(const std::u16string&)> openUrl_;
    Clock clock_;
    std::deque<std::chrono::steady_clock::time_point> opens_;  // of the last minute, oldest first
    std::size_t refusedOpens_ = 0;                             // since the last line about them
};
