// The installer's browser control ("WebBrowserEx" in the skin): the framework's browser with the host
// object that its pages call as "window.external". "VLClientFunction(text)" answers the open-browser
// request (client_request.h) at once; "VLClientLabel" is a name the object knows but no call it takes,
// so a page's call of it fails as an unknown member, as does "VLClientFunction" without an argument.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "skin/browser_control.h"

class CWebBrowserExCtrl : public BrowserControl {
  public:
    // openUrl hands an address to the user's web browser; true when the browser was started.
    explicit CWebBrowserExCtrl(std::function<bool(const std::u16string&)> openUrl);

    // Whether a skin's type name is this control's ("WebBrowserEx", in any letter case).
    static bool IsTypeName(std::u16string_view typeName);

    std::vector<std::u16string> ExternalMethods() const override;
    std::optional<std::u16string> CallExternal(std::u16string_view method,
                                               const std::vector<std::u16string>& arguments) override;

  private:
    std::function<bool(const std::u16string&)> openUrl_;
};
