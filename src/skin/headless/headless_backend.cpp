#include "skin/headless/headless_backend.h"

#include <algorithm>

#include "platform/resources.h"
#include "skin/skin_ui.h"
#include "skin/skin_window.h"

HeadlessWindow::~HeadlessWindow() {
    backend_.Forget(*this);
}

void HeadlessWindow::Show(bool takeFocus) {
    shown_ = true;
    hasFocus_ = takeFocus;
    // Shown with the focus, an iconified window comes back from the task bar; without, it stays there.
    minimized_ = minimized_ && !takeFocus;
    backend_.Raise(*this);
}

void HeadlessWindow::Hide() {
    shown_ = false;
    hasFocus_ = false;
    minimized_ = false;
}

bool HeadlessWindow::SetIcon(int iconResourceId) {
    // The icon group must exist, as the desktop backend would load it.
    if (FindEmbeddedResource(u"ICON", iconResourceId).data() == nullptr) {
        return false;
    }
    icon_ = iconResourceId;
    return true;
}

HeadlessBackend::HeadlessBackend() : context_(g_main_context_new()) {}

HeadlessBackend::~HeadlessBackend() {
    g_main_context_unref(context_);
}

std::unique_ptr<NativeWindow> HeadlessBackend::CreateNativeWindow(SkinWindow& window) {
    auto native = std::make_unique<HeadlessWindow>(*this, window);
    stack_.push_back(native.get());
    return native;
}

std::unique_ptr<BrowserView> HeadlessBackend::CreateBrowserView(BrowserControl&) {
    return std::make_unique<HeadlessBrowserView>();
}

void HeadlessBrowserView::CallFunction(const std::u16string& name, const std::u16string& argument,
                                       PageCallDone done) {
    pageCalls_.push_back({name, argument});
    for (const auto& [function, error] : pageFunctions_) {
        if (function == name) {
            done(error.empty(), error);
            return;
        }
    }
    done(false, u"ReferenceError: Can't find variable: " + name);
}

void HeadlessBrowserView::DefinePageFunction(const std::u16string& name, std::u16string errorDescription) {
    pageFunctions_.emplace_back(name, std::move(errorDescription));
}

void HeadlessBackend::ModalStarted(SkinWindow& window) {
    modalStack_.push_back(&window);
    if (modalHook_) {
        // Inside the loop that has just started, as a user would act once the window shows.
        auto hook = modalHook_;
        const std::uint32_t handle = window.Handle();
        SkinUi* ui = window.Ui();
        ui->PostToUiThread([ui, handle, hook] {
            if (SkinWindow* modal = ui->WindowByHandle(handle)) {
                hook(*modal);
            }
        });
    }
}

void HeadlessBackend::ModalEnded(SkinWindow& window) {
    modalStack_.erase(std::remove(modalStack_.begin(), modalStack_.end(), &window), modalStack_.end());
}

void HeadlessBackend::Raise(HeadlessWindow& window) {
    stack_.erase(std::remove(stack_.begin(), stack_.end(), &window), stack_.end());
    stack_.push_back(&window);
}

void HeadlessBackend::Forget(HeadlessWindow& window) {
    stack_.erase(std::remove(stack_.begin(), stack_.end(), &window), stack_.end());
}

std::vector<HeadlessWindow*> HeadlessBackend::ZOrder() const {
    std::vector<HeadlessWindow*> order;
    for (HeadlessWindow* window : stack_) {
        if (window->Shown() && !window->Topmost()) {
            order.push_back(window);
        }
    }
    for (HeadlessWindow* window : stack_) {
        if (window->Shown() && window->Topmost()) {
            order.push_back(window);
        }
    }
    return order;
}
