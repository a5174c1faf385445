#include "skin/browser_control.h"

void BrowserControl::SetHomePage(std::u16string_view url) {
    AssertUiThread();
    homePage_ = url;
}

const std::u16string& BrowserControl::GetHomePage() const {
    AssertUiThread();
    return homePage_;
}

void BrowserControl::Navigate(std::u16string_view url) {
    AssertUiThread();
    url_ = url;
    if (view_) {
        view_->Navigate(url_);
    }
}

void BrowserControl::Refresh() {
    AssertUiThread();
    if (url_.empty()) {
        Navigate(homePage_);
    } else if (view_) {
        view_->Refresh();
    }
}

const std::u16string& BrowserControl::GetUrl() const {
    AssertUiThread();
    return url_;
}

void BrowserControl::SetListener(BrowserListener* listener) {
    AssertUiThread();
    listener_ = listener;
}

std::optional<std::u16string> BrowserControl::CallExternal(std::u16string_view,
                                                           const std::vector<std::u16string>&) {
    return std::nullopt;
}

void BrowserControl::CallPageFunction(std::u16string_view name, std::u16string_view argument,
                                      PageCallDone done) {
    AssertUiThread();
    if (!view_) {
        done(false, {});
        return;
    }
    view_->CallFunction(std::u16string(name), std::u16string(argument), std::move(done));
}

void BrowserControl::SetView(std::unique_ptr<BrowserView> view) {
    AssertUiThread();
    view_ = std::move(view);
}

void BrowserControl::DocumentComplete(const std::u16string& url) {
    AssertUiThread();
    if (listener_ != nullptr) {
        listener_->OnDocumentComplete(*this, url);
    }
}

void BrowserControl::NavigateError(const std::u16string& url, int status) {
    AssertUiThread();
    if (listener_ != nullptr) {
        listener_->OnNavigateError(*this, url, status);
    }
}

bool BrowserControl::SetOwnAttribute(std::u16string_view name, std::u16string_view value, bool& accepted) {
    if (name != u"homepage") {
        return false;
    }
    homePage_ = value;
    accepted = true;
    return true;
}
