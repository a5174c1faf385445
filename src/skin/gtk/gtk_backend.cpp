#include "skin/gtk/gtk_backend.h"

#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <cstdio>

#include "skin/gtk/gtk_shell.h"
#include "skin/gtk/image_cache.h"
#include "skin/gtk/native_window.h"
#include "skin/gtk/webkit_view.h"
#include "skin/skin_ui.h"
#include "skin/skin_window.h"

std::unique_ptr<GtkBackend> GtkBackend::Open() {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "skin: no display for the desktop backend\n");
        return nullptr;
    }
    return std::unique_ptr<GtkBackend>(new GtkBackend());
}

GtkBackend::GtkBackend() : images_(std::make_unique<ImageCache>()), shell_(std::make_unique<GtkShell>()) {
    g_weak_ref_init(&webView_, nullptr);
    // Widget texts (the edits) are rendered with the options the framework measures with.
    g_object_set(gtk_settings_get_default(), "gtk-xft-antialias", 1, "gtk-xft-hinting", 0,
                 "gtk-xft-hintstyle", "hintnone", "gtk-xft-dpi", 96 * 1024, nullptr);
}

GtkBackend::~GtkBackend() {
    g_weak_ref_clear(&webView_);
}

GObject* GtkBackend::AnyWebView() {
    // The reference the weak one hands out is given back at once: the caller only names the view.
    GObject* view = static_cast<GObject*>(g_weak_ref_get(&webView_));
    if (view != nullptr) {
        g_object_unref(view);
    }
    return view;
}

void GtkBackend::WebViewCreated(GObject* view) {
    g_weak_ref_set(&webView_, view);
}

GMainContext* GtkBackend::Context() {
    return g_main_context_default();
}

SkinRect GtkBackend::ScreenArea() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor == nullptr) {
        return {0, 0, 1024, 768};
    }
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return {area.x, area.y, area.x + area.width, area.y + area.height};
}

bool GtkBackend::IsComposited() const {
    return gdk_screen_is_composited(gdk_screen_get_default()) != FALSE;
}

std::unique_ptr<NativeWindow> GtkBackend::CreateNativeWindow(SkinWindow& window) {
    if (!fontMapShared_) {
        // Every Pango context GTK makes from now on (the edits' texts) uses the measurer's fonts.
        pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(window.Ui()->Measurer().FontMap()));
        fontMapShared_ = true;
    }
    return std::make_unique<GtkNativeWindow>(*this, window);
}

std::unique_ptr<BrowserView> GtkBackend::CreateBrowserView(BrowserControl& browser) {
    return WebKitBrowserView::Create(browser);
}

void GtkBackend::ModalStarted(SkinWindow& window) {
    if (auto* native = dynamic_cast<GtkNativeWindow*>(window.Native())) {
        native->SetModal(true);
    }
}

void GtkBackend::ModalEnded(SkinWindow& window) {
    if (auto* native = dynamic_cast<GtkNativeWindow*>(window.Native())) {
        native->SetModal(false);
    }
}

DesktopShell& GtkBackend::Shell() {
    return *shell_;
}

void GtkBackend::FrameDrawn(SkinWindow& window) {
    if (frameListener_) {
        frameListener_(window);
    }
}

int GtkBackend::FramesDrawn(const SkinWindow& window) {
    auto* native = dynamic_cast<GtkNativeWindow*>(window.Native());
    return native != nullptr ? native->FramesDrawn() : 0;
}

bool GtkBackend::SaveScreenshot(SkinWindow& window, const std::string& path) {
    auto* native = dynamic_cast<GtkNativeWindow*>(window.Native());
    if (native == nullptr || !window.IsWindowVisible()) {
        return false;
    }
    GdkWindow* drawable = gtk_widget_get_window(GTK_WIDGET(native->Toplevel()));
    if (drawable == nullptr) {
        return false;
    }
    gdk_display_sync(gdk_window_get_display(drawable));
    // Taken from the screen, so that windows above this one (the mask over the main window) are in it.
    const SkinRect bounds = window.GetWindowRect();
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), bounds.left, bounds.top,
                                                    bounds.Width(), bounds.Height());
    if (picture == nullptr) {
        return false;
    }
    const bool saved = gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr) != FALSE;
    g_object_unref(picture);
    return saved;
}
