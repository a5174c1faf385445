// The web browser control: an extension point. The framework keeps its address and home page and hands
// navigation to the backend's view (a web engine on the desktop; a recorder without one). The page's
// events come back through the view into the control, which passes them to its listener. A window's
// control factory creates it (or a class derived from it) for the skin's browser type name.
//
// Script in both directions: a derived control may offer the pages it shows a host object
// ("window.external" in the top-level document, answered only while that document is of the origin of the
// address the control was sent to) with methods that take text and answer text at once; and the logic
// may call a global function of the shown document with one text argument.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skin/control.h"

class BrowserControl;

// The outcome of a call into the page: whether the function ran without an exception and, when not, the
// page's description of the error (empty when there is none).
using PageCallDone = std::function<void(bool ran, const std::u16string& errorDescription)>;

// The backend's side of a browser control.
class BrowserView {
  public:
    virtual ~BrowserView() = default;
    virtual void Navigate(const std::u16string& url) = 0;
    virtual void Refresh() = 0;
    // Calls the current document's global function with one text argument; done runs on the
    // user-interface thread once the page has answered (a view without an engine: at once), or never when
    // the view goes first.
    virtual void CallFunction(const std::u16string& name, const std::u16string& argument,
                              PageCallDone done) = 0;
};

// What the page tells the window logic.
class BrowserListener {
  public:
    virtual ~BrowserListener() = default;
    virtual void OnDocumentComplete(BrowserControl& browser, const std::u16string& url) = 0;
    virtual void OnNavigateError(BrowserControl& browser, const std::u16string& url, int status) = 0;
};

class BrowserControl : public Control {
  public:
    BrowserControl() : Control(Kind::kBrowser) {}

    // The address that GoHome and Refresh of a fresh control load; setting it does not navigate.
    void SetHomePage(std::u16string_view url);
    const std::u16string& GetHomePage() const;
    void Navigate(std::u16string_view url);
    void GoHome() { Navigate(GetHomePage()); }
    // Loads the current address again (the home page when nothing was loaded yet).
    void Refresh();
    // The address last asked for; empty before the first navigation.
    const std::u16string& GetUrl() const;

    void SetListener(BrowserListener* listener);

    // The host object's methods; none (the default): the pages get no host object.
    virtual std::vector<std::u16string> ExternalMethods() const { return {}; }
    // A page's call of one of them, its arguments converted to text; nothing: the call fails in the page
    // as an unknown member. Runs on the user-interface thread and must answer without waiting for the
    // page.
    virtual std::optional<std::u16string> CallExternal(std::u16string_view method,
                                                       const std::vector<std::u16string>& arguments);
    // See BrowserView::CallFunction; without a view, done hears of a failure at once.
    void CallPageFunction(std::u16string_view name, std::u16string_view argument, PageCallDone done);

    // From the backend's view.
    void SetView(std::unique_ptr<BrowserView> view);
    BrowserView* GetView() const { return view_.get(); }
    void DocumentComplete(const std::u16string& url);
    void NavigateError(const std::u16string& url, int status);

  protected:
    bool SetOwnAttribute(std::u16string_view name, std::u16string_view value, bool& accepted) override;

  private:
    std::u16string homePage_;
    std::u16string url_;
    BrowserListener* listener_ = nullptr;
    std::unique_ptr<BrowserView> view_;
};
