// The web browser control: an extension point. The framework keeps its address and home page and hands
// navigation to the backend's view (a web engine on the desktop; a recorder without one). The page's
// events come back through the view into the control, which passes them to its listener. A window's
// control factory creates it (or a class derived from it) for the skin's browser type name.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "skin/control.h"

class BrowserControl;

// The backend's side of a browser control.
class BrowserView {
  public:
    virtual ~BrowserView() = default;
    virtual void Navigate(const std::u16string& url) = 0;
    virtual void Refresh() = 0;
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
