// What the desktop backend's tests share: the framework on the GTK backend with the installer's embedded
// skins, windows that decide their drag areas as the installer's windows do and record what reaches
// them, the main loop run until something happens, real input through the X server (XTest), and the
// screen's picture of a window.
#pragma once

#include <cairo.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "skin/browser_control.h"
#include "skin/gtk/gtk_backend.h"
#include "skin/gtk/native_window.h"
#include "skin_test_support.h"

// The framework on the desktop backend, on this thread, with the embedded skin archive and TMPDIR (so the
// framework's log and the tray's icon file) in a temporary folder.
class GtkSkin {
  public:
    GtkSkin();
    ~GtkSkin();
    SkinUi& ui() { return *ui_; }
    GtkBackend& backend() { return *backend_; }
    const std::string& Folder() const { return dir_.path(); }

  private:
    TempDir dir_;
    ScopedEnv tmpdir_;
    GtkBackend* backend_ = nullptr;
    std::unique_ptr<SkinUi> ui_;
};

// A window of the installer's kinds: every press on a layout container drags it (as the installer's hit
// tests decide), "WebBrowserEx" is a browser, and the keys that reach the framework are recorded.
class TestWindow : public RecordingWindow {
  public:
    using RecordingWindow::RecordingWindow;
    HitArea HitTest(SkinPoint point, Control* topmost) override;
    bool PreviewKey(SkinKey key) override;
    std::vector<SkinKey> keys;
};

// Creates, places at corner and shows a window of the embedded skins, and waits for its first frame.
bool ShowAt(GtkSkin& skin, SkinWindow& window, SkinPoint corner, SkinWindow* owner = nullptr);
GtkNativeWindow* NativeOf(const SkinWindow& window);
// The X id of a shown window's toplevel.
unsigned long XidOf(const SkinWindow& window);

// Runs the default main context until done() holds; false after timeoutMs without it.
bool RunUntil(const std::function<bool()>& done, int timeoutMs = 5000);
// Runs the main context for a while (lets the X server and GTK settle).
void RunFor(int milliseconds);
// Every input event that the X server has made so far has been handled: a round trip to the server, then
// the main context runs until it has nothing ready.
void HandlePendingInput();
// The window has drawn a frame of its present state: a redraw is asked for now and waited for. False when
// none came.
bool DrawnNow(SkinWindow& window);
// After ResizeClient: the window has taken the new client height and drawn its controls at it.
bool LaidOutAt(SkinWindow& window, int clientHeight);

// Real input through the X server, at screen coordinates.
void MovePointer(SkinPoint screen);
void ClickAt(SkinPoint screen);
// A click of the secondary button.
void RightClickAt(SkinPoint screen);
// Whether a menu pops up now (a context menu, say).
bool PopupMenuShown();
// Presses or releases the first button where the pointer is.
void XTestPress(bool press);
void PressKeySym(unsigned long keysym);
// The key with Shift held (Shift+Tab).
void PressShiftedKeySym(unsigned long keysym);
// Presses at from, moves to to in steps, releases.
void DragFromTo(SkinPoint from, SkinPoint to);
// The screen point of a control's centre in a shown window.
SkinPoint CentreOf(const SkinWindow& window, std::u16string_view controlName);

// The screen's picture of a window's client area (owned by the caller, cairo_surface_destroy); null when
// it could not be taken.
cairo_surface_t* Screenshot(SkinWindow& window, const std::string& folder);
// One pixel as 0xAARRGGBB.
std::uint32_t PixelAt(cairo_surface_t* picture, int x, int y);
// How many pixels of a rectangle differ from white by more than a little.
int NonWhitePixels(cairo_surface_t* picture, const SkinRect& area);

// Records what a browser control's page reports.
class RecordingBrowserListener : public BrowserListener {
  public:
    void OnDocumentComplete(BrowserControl&, const std::u16string& url) override { completed.push_back(url); }
    void OnNavigateError(BrowserControl&, const std::u16string& url, int status) override {
        failed.emplace_back(url, status);
    }
    std::vector<std::u16string> completed;
    std::vector<std::pair<std::u16string, int>> failed;
};

// Runs script in the top-level document of a started browser view and gives its value as text
// ("(failed)" when it threw, "(no answer)" after ten seconds).
std::string EvaluateInPage(BrowserControl& browser, const std::string& script);

// Shows the main window's skin at 0,0 with its licence area open (600 by 536), so both browsers lie on
// screen.
bool ShowWithLicenceArea(GtkSkin& skin, SkinWindow& window);
// Writes a page into the skin's temporary folder; its file address.
std::u16string FilePage(GtkSkin& skin, const std::string& name, const std::string& html);
