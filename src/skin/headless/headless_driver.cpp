#include "skin/headless/headless_driver.h"

#include <algorithm>

namespace {

template <typename T>
T* Find(SkinWindow& window, std::u16string_view name) {
    return window.FindControl<T>(name);
}

}  // namespace

HeadlessDriver::HeadlessDriver(SkinUi& ui)
    : ui_(ui), backend_(dynamic_cast<HeadlessBackend&>(ui.Backend())) {}

SkinWindow* HeadlessDriver::FindWindow(std::u16string_view className) const {
    SkinWindow* found = nullptr;
    for (SkinWindow* window : ui_.Windows()) {
        if (window->GetWindowClassName() == className) {
            found = window;
        }
    }
    return found;
}

HeadlessWindow* HeadlessDriver::NativeOf(const SkinWindow& window) const {
    return dynamic_cast<HeadlessWindow*>(window.Native());
}

bool HeadlessDriver::Click(SkinWindow& window, std::u16string_view name) {
    Control* control = window.FindControl(name);
    return control != nullptr && window.ClickControl(*control);
}

bool HeadlessDriver::Type(SkinWindow& window, std::u16string_view name, std::u16string_view text) {
    auto* edit = Find<EditControl>(window, name);
    return edit != nullptr && window.TypeText(*edit, text);
}

bool HeadlessDriver::Pick(SkinWindow& window, std::u16string_view name, int index) {
    auto* combo = Find<ComboControl>(window, name);
    return combo != nullptr && window.PickItem(*combo, index);
}

bool HeadlessDriver::PressKey(SkinWindow& window, SkinKey key) {
    return window.KeyPressed(key);
}

bool HeadlessDriver::FireTimer(SkinWindow& window, std::u16string_view name, int id) {
    Control* control = window.FindControl(name);
    if (control == nullptr || !window.IsTimerRunning(control, id)) {
        return false;
    }
    window.SendNotify(control, "timer", static_cast<std::uint64_t>(id));
    return true;
}

bool HeadlessDriver::DocumentComplete(SkinWindow& window, std::u16string_view name,
                                      const std::u16string& url) {
    auto* browser = Find<BrowserControl>(window, name);
    if (browser == nullptr) {
        return false;
    }
    browser->DocumentComplete(url);
    return true;
}

bool HeadlessDriver::NavigateError(SkinWindow& window, std::u16string_view name, const std::u16string& url,
                                   int status) {
    auto* browser = Find<BrowserControl>(window, name);
    if (browser == nullptr) {
        return false;
    }
    browser->NavigateError(url, status);
    return true;
}

std::optional<std::u16string> HeadlessDriver::CallExternal(SkinWindow& window, std::u16string_view name,
                                                           std::u16string_view method,
                                                           const std::vector<std::u16string>& arguments) {
    auto* browser = Find<BrowserControl>(window, name);
    if (browser == nullptr) {
        return std::nullopt;
    }
    // A page sees only the methods the host object offers.
    const std::vector<std::u16string> methods = browser->ExternalMethods();
    if (std::find(methods.begin(), methods.end(), method) == methods.end()) {
        return std::nullopt;
    }
    return browser->CallExternal(method, arguments);
}

bool HeadlessDriver::DefinePageFunction(SkinWindow& window, std::u16string_view name,
                                        const std::u16string& function,
                                        const std::u16string& errorDescription) {
    auto* browser = Find<BrowserControl>(window, name);
    auto* view = browser != nullptr ? dynamic_cast<HeadlessBrowserView*>(browser->GetView()) : nullptr;
    if (view == nullptr) {
        return false;
    }
    view->DefinePageFunction(function, errorDescription);
    return true;
}

std::vector<HeadlessBrowserView::PageCall> HeadlessDriver::PageCalls(SkinWindow& window,
                                                                     std::u16string_view name) const {
    auto* browser = Find<BrowserControl>(window, name);
    auto* view = browser != nullptr ? dynamic_cast<HeadlessBrowserView*>(browser->GetView()) : nullptr;
    return view != nullptr ? view->PageCalls() : std::vector<HeadlessBrowserView::PageCall>{};
}

std::vector<std::u16string> HeadlessDriver::Navigations(SkinWindow& window, std::u16string_view name) const {
    auto* browser = Find<BrowserControl>(window, name);
    auto* view = browser != nullptr ? dynamic_cast<HeadlessBrowserView*>(browser->GetView()) : nullptr;
    return view != nullptr ? view->Navigations() : std::vector<std::u16string>{};
}

void HeadlessDriver::OnModal(std::function<void(SkinWindow&)> hook) {
    backend_.SetModalHook(std::move(hook));
}

bool HeadlessDriver::CloseTopModal(int value) {
    if (backend_.ModalStack().empty()) {
        return false;
    }
    backend_.ModalStack().back()->Close(value);
    return true;
}

void HeadlessDriver::Settle() {
    while (g_main_context_iteration(ui_.Context(), FALSE)) {
    }
}

bool HeadlessDriver::RunUntil(const std::function<bool()>& done, int maxIterations) {
    for (int i = 0; i < maxIterations; ++i) {
        if (done()) {
            return true;
        }
        g_main_context_iteration(ui_.Context(), TRUE);
    }
    return done();
}
