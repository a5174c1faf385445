// The desktop backend of the skin framework: GTK 3 windows on GLib's default main context, the controls
// drawn with cairo and Pango (edits that take input and the browser as real widgets), the browser as a
// WebKitWebView, and the desktop's services (tray icon, notices, launcher progress, folder picker).
//
// This header names no toolkit type, so tools (the screenshots program, the benchmark) can use the
// backend; only src/skin/gtk includes GTK or WebKitGTK.
#pragma once

#include <glib-object.h>

#include <functional>
#include <memory>
#include <string>

#include "skin/backend.h"

class GtkShell;
class ImageCache;

class GtkBackend : public SkinBackend {
  public:
    // Initialises GTK on the default display; null, with one line on standard error, when no display can
    // be opened. The calling thread becomes the user-interface thread (construct SkinUi on it).
    static std::unique_ptr<GtkBackend> Open();
    ~GtkBackend() override;

    GMainContext* Context() override;
    SkinRect ScreenArea() override;
    std::unique_ptr<NativeWindow> CreateNativeWindow(SkinWindow& window) override;
    std::unique_ptr<BrowserView> CreateBrowserView(BrowserControl& browser) override;
    void ModalStarted(SkinWindow& window) override;
    void ModalEnded(SkinWindow& window) override;
    DesktopShell& Shell() override;

    // Whether a compositing manager runs: windows get their drop shadow and per-pixel alpha only then.
    bool IsComposited() const;

    // ---- For tools and tests.
    // Called after every frame a window of the backend has drawn (on the user-interface thread).
    void SetFrameListener(std::function<void(SkinWindow&)> listener) { frameListener_ = std::move(listener); }
    // The frames a window has drawn so far; 0 for a window of another backend.
    static int FramesDrawn(const SkinWindow& window);
    // Writes the screen's picture of the window's client area (windows above it included) as a PNG file;
    // false when the window is not shown or the file cannot be written.
    static bool SaveScreenshot(SkinWindow& window, const std::string& path);

    // ---- Kept by the backend's windows.
    ImageCache& Images() { return *images_; }
    void FrameDrawn(SkinWindow& window);
    // A web view that exists now, for new views to share its web process; null when none does.
    GObject* AnyWebView();
    void WebViewCreated(GObject* view);

  private:
    GtkBackend();

    std::unique_ptr<ImageCache> images_;
    std::unique_ptr<GtkShell> shell_;
    std::function<void(SkinWindow&)> frameListener_;
    bool fontMapShared_ = false;
    GWeakRef webView_;
};
