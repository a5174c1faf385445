// An edit that takes input, as a GTK widget over the window's drawing: GtkEntry for one line, a GtkTextView
// in a scrolled window for a rich edit. The control stays the model: the widget shows its text, font,
// colour, alignment, read-only and enabled states, placeholder and tool tip, and what the user types goes
// back through SkinWindow::TypeText ("textchanged").
#pragma once

#include <gtk/gtk.h>

#include "skin/control.h"
#include "skin/gtk/gobject_ref.h"

class SkinWindow;

class NativeEdit {
  public:
    NativeEdit(SkinWindow& window, EditControl& control);
    ~NativeEdit();
    NativeEdit(const NativeEdit&) = delete;
    NativeEdit& operator=(const NativeEdit&) = delete;

    // The outer widget that the window places.
    GtkWidget* Widget() const { return outer_.get(); }
    GtkWidget* InputWidget() const { return input_; }
    EditControl& Control() const { return control_; }
    // Brings the widget in line with the control (not its place: the window does that).
    void Sync();

  private:
    bool IsRich() const { return control_.GetKind() == Control::Kind::kRichEdit; }
    std::string WidgetText() const;
    void ApplyStyle();
    static void OnChanged(gpointer source, gpointer self);
    static gboolean OnFocus(GtkWidget* widget, GdkEventFocus* event, gpointer self);
    static gboolean OnDrawPlaceholder(GtkWidget* widget, cairo_t* cr, gpointer self);

    SkinWindow& window_;
    EditControl& control_;
    GObjectRef<GtkWidget> outer_;
    GtkWidget* input_ = nullptr;  // the entry or the text view, inside outer_
    GtkTextBuffer* buffer_ = nullptr;
    GObjectRef<GtkCssProvider> css_;
    std::string appliedCss_;
    bool syncing_ = false;
};
