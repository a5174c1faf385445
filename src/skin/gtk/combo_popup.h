// The drop box of a drop-down: a popup window under the control with one row per entry (each entry's
// fixed height, the skin's item height, or 32 pixels), the selected entry on the selected-entry colour and
// the entry under the pointer on the hot-entry colour. A click on an entry closes the box and picks the
// entry (SkinWindow::PickItem, "itemselect"); a click elsewhere or Escape closes it. The arrow keys move the
// hot entry from the selected one, and Enter or Space picks it.
#pragma once

#include <gtk/gtk.h>

#include "skin/control.h"
#include "skin/gtk/gobject_ref.h"

class GtkNativeWindow;

class ComboPopup {
  public:
    ComboPopup(GtkNativeWindow& owner, ComboControl& combo);
    ~ComboPopup();
    ComboPopup(const ComboPopup&) = delete;
    ComboPopup& operator=(const ComboPopup&) = delete;

    GtkWidget* Widget() const { return popup_.get(); }
    // The entry at a point of the box; -1 outside every entry.
    int EntryAt(int x, int y) const;
    int EntryAtScreen(double x, double y) const;
    // The box's place on the screen.
    SkinRect ScreenRect() const { return rect_; }

  private:
    int EntryHeight(int index) const;
    static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self);
    static gboolean OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer self);
    static gboolean OnButtonRelease(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer self);

    GtkNativeWindow& owner_;
    ComboControl& combo_;
    GObjectRef<GtkWidget> popup_;
    SkinRect rect_;
    int hot_ = -1;
    bool grabbed_ = false;
};
