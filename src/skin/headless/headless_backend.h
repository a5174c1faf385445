// The backend without a display: windows and browser views exist only as state in memory. It serves the
// hidden fork instance, the console front end and the tests, which drive it through HeadlessDriver.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "skin/backend.h"
#include "skin/headless/headless_shell.h"

class HeadlessBackend;

// What a headless window remembers of the backend's calls.
class HeadlessWindow : public NativeWindow {
  public:
    HeadlessWindow(HeadlessBackend& backend, SkinWindow& window) : backend_(backend), window_(window) {}
    ~HeadlessWindow() override;
    void Show(bool takeFocus) override;
    void Hide() override;
    void SetBounds(const SkinRect& bounds) override { bounds_ = bounds; }
    void SetTitle(const std::u16string& title) override { title_ = title; }
    bool SetIcon(int iconResourceId) override;
    void SetTopmost(bool topmost) override { topmost_ = topmost; }
    void Invalidate(const Control*) override { ++invalidations_; }
    void Focus(Control& control) override { focus_ = &control; }
    void OpenDropBox(ComboControl& combo) override { dropBoxOf_ = &combo; }
    void Minimize() override { minimized_ = shown_; }

    SkinWindow& Window() const { return window_; }
    bool Shown() const { return shown_; }
    bool HasFocus() const { return hasFocus_; }
    const SkinRect& Bounds() const { return bounds_; }
    const std::u16string& Title() const { return title_; }
    int Icon() const { return icon_; }
    bool Topmost() const { return topmost_; }
    Control* FocusedControl() const { return focus_; }
    // The drop-down whose box the keyboard opened last; null when none.
    ComboControl* DropBoxOf() const { return dropBoxOf_; }
    // Iconified: shown, but only on the task bar until shown with the focus again.
    bool Minimized() const { return minimized_; }
    int Invalidations() const { return invalidations_; }

  private:
    HeadlessBackend& backend_;
    SkinWindow& window_;
    bool shown_ = false;
    bool hasFocus_ = false;
    SkinRect bounds_;
    std::u16string title_;
    int icon_ = 0;
    bool topmost_ = false;
    Control* focus_ = nullptr;
    ComboControl* dropBoxOf_ = nullptr;
    bool minimized_ = false;
    int invalidations_ = 0;
};

// A browser view that loads nothing: it records each address asked for and each call into its page; the
// page's events are delivered by whoever plays the page (HeadlessDriver), which also says which global
// functions the page has. A call of a function the page lacks fails as an engine reports it.
class HeadlessBrowserView : public BrowserView {
  public:
    struct PageCall {
        std::u16string name;
        std::u16string argument;
    };

    void Navigate(const std::u16string& url) override { navigations_.push_back(url); }
    void Refresh() override { ++refreshes_; }
    void CallFunction(const std::u16string& name, const std::u16string& argument, PageCallDone done) override;
    const std::vector<std::u16string>& Navigations() const { return navigations_; }
    int Refreshes() const { return refreshes_; }
    const std::vector<PageCall>& PageCalls() const { return pageCalls_; }
    // The page has that global function from now on; errorDescription not empty: it throws that error.
    void DefinePageFunction(const std::u16string& name, std::u16string errorDescription = {});

  private:
    std::vector<std::u16string> navigations_;
    int refreshes_ = 0;
    std::vector<PageCall> pageCalls_;
    std::vector<std::pair<std::u16string, std::u16string>> pageFunctions_;  // name, error it throws
};

class HeadlessBackend : public SkinBackend {
  public:
    static constexpr SkinRect kScreen{0, 0, 1920, 1080};

    HeadlessBackend();
    ~HeadlessBackend() override;

    GMainContext* Context() override { return context_; }
    SkinRect ScreenArea() override { return kScreen; }
    std::unique_ptr<NativeWindow> CreateNativeWindow(SkinWindow& window) override;
    std::unique_ptr<BrowserView> CreateBrowserView(BrowserControl& browser) override;
    void ModalStarted(SkinWindow& window) override;
    void ModalEnded(SkinWindow& window) override;
    HeadlessShell& Shell() override { return shell_; }

    // Shown windows from bottom to top: showing a window (or making it topmost) raises it; topmost
    // windows stay above the others.
    std::vector<HeadlessWindow*> ZOrder() const;
    // The modal loops running now, innermost last.
    const std::vector<SkinWindow*>& ModalStack() const { return modalStack_; }
    // Called (on the user-interface thread, from inside the loop) each time a modal loop starts.
    void SetModalHook(std::function<void(SkinWindow&)> hook) { modalHook_ = std::move(hook); }

    // Kept by HeadlessWindow.
    void Raise(HeadlessWindow& window);
    void Forget(HeadlessWindow& window);

  private:
    GMainContext* context_ = nullptr;
    std::vector<HeadlessWindow*> stack_;  // bottom first
    std::vector<SkinWindow*> modalStack_;
    std::function<void(SkinWindow&)> modalHook_;
    HeadlessShell shell_;
};
