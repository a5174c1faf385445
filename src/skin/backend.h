// The seam between the framework and what shows its windows. The framework keeps every window's state
// (the control tree, position, size, visibility, topmost flag) and tells the backend what changed; the
// backend shows it (the desktop backend draws the tree) and feeds input back into the window through
// SkinWindow's input operations (ClickControl, TypeText, PickItem, KeyPressed, HitTestAt, FocusChanged,
// Moved, CloseRequested). Text is measured by the shared TextMeasurer (text_measure.h) in every backend, so
// that layouts come out the same whether a window is drawn or not.
//
// Every call happens on the user-interface thread, the thread that runs the backend's main context.
#pragma once

#include <glib.h>

#include <memory>
#include <string>

#include "skin/browser_control.h"
#include "skin/desktop_shell.h"
#include "skin/skin_types.h"

class SkinWindow;

// One shown window of the backend.
class NativeWindow {
  public:
    virtual ~NativeWindow() = default;
    virtual void Show(bool takeFocus) = 0;
    virtual void Hide() = 0;
    // The window's position on the screen and its client size.
    virtual void SetBounds(const SkinRect& bounds) = 0;
    virtual void SetTitle(const std::u16string& title) = 0;
    // The icon group with the embedded resource id; false when it cannot be loaded.
    virtual bool SetIcon(int iconResourceId) = 0;
    virtual void SetTopmost(bool topmost) = 0;
    // Something in the control tree changed (control null: the whole window); the backend redraws.
    virtual void Invalidate(const Control* control) = 0;
    // A control takes the keyboard focus (SkinWindow::SetFocus): an edit's widget takes it; for a drawn
    // control no widget keeps it, so that the keys reach the window. The focus mark is drawn from
    // SkinWindow::FocusMarkShown (a redraw is asked for by Invalidate).
    virtual void Focus(Control& control) = 0;
    // The keyboard opens a drop-down's box (Space or Enter on it).
    virtual void OpenDropBox(ComboControl& combo) = 0;
    // Iconifies the window (SkinWindow::Minimize); showing it with the focus restores it.
    virtual void Minimize() = 0;
};

class SkinBackend {
  public:
    virtual ~SkinBackend() = default;
    // The main context that runs the user-interface thread's loop; the framework attaches its timers,
    // message sources and cross-thread calls to it. Owned by the backend.
    virtual GMainContext* Context() = 0;
    // The screen (or work area) that a window without an owner is centred in.
    virtual SkinRect ScreenArea() = 0;
    // Called once the window's control tree exists; null when the backend cannot make the window.
    virtual std::unique_ptr<NativeWindow> CreateNativeWindow(SkinWindow& window) = 0;
    // The view behind a browser control of a window being created.
    virtual std::unique_ptr<BrowserView> CreateBrowserView(BrowserControl& browser) = 0;
    // A modal loop of the window starts (after the window is shown) or has ended.
    virtual void ModalStarted(SkinWindow& window) = 0;
    virtual void ModalEnded(SkinWindow& window) = 0;
    // The desktop's services (tray icon, notices, launcher progress, folder picker); owned by the backend.
    virtual DesktopShell& Shell() = 0;
};
