// One skinned window on the desktop: a frameless GtkWindow whose client area the painter draws, with the
// drop shadow in a transparent margin when a compositor runs, real widgets for edits and browsers placed
// over the drawing, and the pointer and keys turned into the window's input operations (hit test and
// drag, hot and pushed looks, clicks, the drop box, keys, moves, the close request).
#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <memory>
#include <vector>

#include "skin/backend.h"
#include "skin/gtk/control_painter.h"
#include "skin/gtk/gobject_ref.h"

class ComboPopup;
class GtkBackend;
class NativeEdit;
class WebKitBrowserView;

class GtkNativeWindow : public NativeWindow {
  public:
    GtkNativeWindow(GtkBackend& backend, SkinWindow& window);
    ~GtkNativeWindow() override;

    void Show(bool takeFocus) override;
    void Hide() override;
    void SetBounds(const SkinRect& bounds) override;
    void SetTitle(const std::u16string& title) override;
    bool SetIcon(int iconResourceId) override;
    void SetTopmost(bool topmost) override;
    void Invalidate(const Control* control) override;
    void Focus(Control& control) override;
    // The drop box of a drop-down under it; at most one is open.
    void OpenDropBox(ComboControl& combo) override;
    void Minimize() override;

    void SetModal(bool modal);
    GtkWindow* Toplevel() const { return GTK_WINDOW(window_.get()); }
    SkinWindow& Window() const { return window_ref_; }
    GtkBackend& Backend() const { return backend_; }
    // The width of the transparent band around the client area that holds the shadow (0 without one).
    int Margin() const { return margin_; }
    int FramesDrawn() const { return frames_; }
    // A widget that shows a control (a browser's view), placed and shown by the window from now on.
    void Embed(Control& control, GtkWidget* widget);
    void Unembed(GtkWidget* widget);
    // The browsers of the window, started when their control shows or after the first frame.
    void AddBrowser(WebKitBrowserView& browser);
    void RemoveBrowser(WebKitBrowserView& browser);
    // The widget that shows a control (an edit that takes input, a browser); null for a drawn control.
    GtkWidget* WidgetOf(const Control& control) const;
    // Widgets are placed and shown as their controls say (after every change).
    void SyncWidgets();
    void CloseDropBox();
    bool IsDropBoxOpen() const { return popup_ != nullptr; }
    ControlPainter& Painter() { return painter_; }
    // The client area's top-left corner on the screen.
    SkinPoint ClientOrigin() const { return {bounds_.left, bounds_.top}; }

  private:
    struct Embedded {
        Control* control;
        GtkWidget* widget;
    };

    SkinPoint ClientPoint(double x, double y) const;
    Control* PressableAt(SkinPoint point) const;
    void SetHot(const Control* control);
    void Place(const Control& control, GtkWidget* widget, int inset = 0);
    void UpdateShape();
    void PaintShadow(cairo_t* cr);
    void CreateEdits(Control& control);

    static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self);
    static gboolean OnDrawn(GtkWidget* widget, cairo_t* cr, gpointer self);
    static gboolean OnStartBrowsers(gpointer self);
    static gboolean OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean OnButtonRelease(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer self);
    static gboolean OnLeave(GtkWidget* widget, GdkEventCrossing* event, gpointer self);
    static gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer self);
    static gboolean OnConfigure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
    static gboolean OnDelete(GtkWidget* widget, GdkEvent* event, gpointer self);
    static gboolean OnQueryTooltip(GtkWidget* widget, gint x, gint y, gboolean keyboard, GtkTooltip* tooltip,
                                   gpointer self);

    GtkBackend& backend_;
    SkinWindow& window_ref_;
    GObjectRef<GtkWidget> window_;
    GtkWidget* fixed_ = nullptr;  // owned by window_
    ControlPainter painter_;
    PaintState state_;
    int margin_ = 0;
    bool layered_ = false;
    SkinRect bounds_;
    int frames_ = 0;
    std::vector<std::unique_ptr<NativeEdit>> edits_;
    std::vector<Embedded> embedded_;
    std::vector<WebKitBrowserView*> browsers_;
    guint startBrowsers_ = 0;  // the idle turn after the first frame that starts the browsers
    std::unique_ptr<ComboPopup> popup_;
    struct RegionFree {
        void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
    };
    using RegionRef = std::unique_ptr<cairo_region_t, RegionFree>;
    RegionRef shape_;  // a layered window's shape without a compositor
    // Corners asked of the window manager and not yet confirmed: their configure events are no user move.
    std::deque<SkinPoint> pendingMoves_;
};
