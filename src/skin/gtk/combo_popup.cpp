/*
 * Opens a GTK popup window directly below a drop-down's face, draws its entries, and turns pointer
 * and key events into a hot entry or a pick. The constructor places the box in screen coordinates
 * and grabs the seat so that presses outside the box arrive too; the handlers map screen
 * coordinates back through rect_. Closing goes through the owner's CloseDropBox, which destroys
 * this object. Handlers that close the box therefore first copy the window and the combo they
 * still need, and touch nothing of the popup afterwards.
 */
#include "skin/gtk/combo_popup.h"

#include <algorithm>

#include "skin/gtk/native_window.h"
#include "skin/image_attribute.h"
#include "skin/skin_window.h"

namespace {

constexpr int kDefaultItemHeight = 32;
constexpr SkinArgb kFrameColor = 0xFFD3D6DB;
constexpr int kTextLeft = 10;

}  // namespace

ComboPopup::ComboPopup(GtkNativeWindow& owner, ComboControl& combo)
    : owner_(owner), combo_(combo), popup_(GObjectRef<GtkWidget>::Share(gtk_window_new(GTK_WINDOW_POPUP))) {
    const SkinRect face = combo.GetPos();
    SkinSize size = combo.GetDropBoxSize();
    // A size of zero or less falls back: the width to the face's width, the height to the sum of
    // the rows.
    if (size.width <= 0) {
        size.width = face.Width();
    }
    if (size.height <= 0) {
        // Two pixels for the one-pixel frame at top and bottom: three rows of 32 give 98.
        size.height = 2;
        for (int i = 0; i < combo.GetCount(); ++i) {
            size.height += EntryHeight(i);
        }
    }
    const SkinPoint origin = owner.ClientOrigin();
    // Screen coordinates: the box's top-left corner is the face's bottom-left corner shifted by
    // the window's client origin.
    rect_ = {origin.x + face.left, origin.y + face.bottom, origin.x + face.left + size.width,
             origin.y + face.bottom + size.height};
    GtkWindow* window = GTK_WINDOW(popup_.get());
    gtk_window_set_transient_for(window, owner.Toplevel());
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DROPDOWN_MENU);
    gtk_widget_set_app_paintable(popup_.get(), TRUE);
    gtk_widget_set_size_request(popup_.get(), size.width, size.height);
    gtk_window_move(window, rect_.left, rect_.top);
    gtk_widget_add_events(popup_.get(), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                            GDK_POINTER_MOTION_MASK | GDK_KEY_PRESS_MASK);
    g_signal_connect(popup_.get(), "draw", G_CALLBACK(&ComboPopup::OnDraw), this);
    g_signal_connect(popup_.get(), "motion-notify-event", G_CALLBACK(&ComboPopup::OnMotion), this);
    g_signal_connect(popup_.get(), "button-press-event", G_CALLBACK(&ComboPopup::OnButtonPress), this);
    g_signal_connect(popup_.get(), "button-release-event", G_CALLBACK(&ComboPopup::OnButtonRelease), this);
    g_signal_connect(popup_.get(), "key-press-event", G_CALLBACK(&ComboPopup::OnKeyPress), this);
    // The widget is shown first because GTK gives it a GdkWindow, which the grab below needs, only
    // once it is realized.
    gtk_widget_show(popup_.get());
    // Presses outside the box reach it too, so that they close it.
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(popup_.get()));
    // If the grab fails the box still works, but presses outside it are not seen; grabbed_ records
    // whether to ungrab.
    grabbed_ = gdk_seat_grab(seat, gtk_widget_get_window(popup_.get()), GDK_SEAT_CAPABILITY_ALL, TRUE,
                             nullptr, nullptr, nullptr, nullptr) == GDK_GRAB_SUCCESS;
}

ComboPopup::~ComboPopup() {
    if (grabbed_) {
        gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(popup_.get())));
    }
    // The handlers are disconnected before the widget is destroyed, so that no callback reaches
    // this object while it is being torn down.
    g_signal_handlers_disconnect_by_data(popup_.get(), this);
    gtk_widget_destroy(popup_.get());
}

int ComboPopup::EntryHeight(int index) const {
    const ListLabelElement* entry = combo_.GetItemAt(index);
    // An entry's own fixed height wins over the skin's positive itemheight, which wins over 32.
    if (entry != nullptr && entry->GetFixedHeight() > 0) {
        return entry->GetFixedHeight();
    }
    const auto skinHeight = ParseInteger(combo_.GetAttribute(u"itemheight"));
    return skinHeight && *skinHeight > 0 ? *skinHeight : kDefaultItemHeight;
}

// While the box holds the pointer, events over the application's other windows reach it with their own
// windows' coordinates: the screen's are the ones to trust.
int ComboPopup::EntryAtScreen(double x, double y) const {
    return EntryAt(static_cast<int>(x) - rect_.left, static_cast<int>(y) - rect_.top);
}

int ComboPopup::EntryAt(int x, int y) const {
    if (x < 1 || x >= rect_.Width() - 1) {
        return -1;
    }
    // Rows start below the top frame pixel. With rows of 32, y 1..32 is entry 0, and y 40 falls in
    // entry 1 (33..64).
    int top = 1;
    for (int i = 0; i < combo_.GetCount(); ++i) {
        const int height = EntryHeight(i);
        if (y >= top && y < top + height) {
            return i;
        }
        top += height;
    }
    return -1;
}

gboolean ComboPopup::OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
    auto* popup = static_cast<ComboPopup*>(self);
    const ComboControl& combo = popup->combo_;
    const int width = popup->rect_.Width();
    const int height = popup->rect_.Height();
    // The frame colour fills the whole box and white fills all but its outermost pixels, which
    // leaves a one-pixel frame.
    FillRect(cr, {0, 0, width, height}, kFrameColor);
    FillRect(cr, {1, 1, width - 1, height - 1}, 0xFFFFFFFF);
    int top = 1;
    for (int i = 0; i < combo.GetCount(); ++i) {
        const int rowHeight = popup->EntryHeight(i);
        const SkinRect row{1, top, width - 1, top + rowHeight};
        const bool selected = i == combo.GetCurSel();
        // The selected colour wins over the hot colour when both fall on the same row.
        if (selected) {
            FillRect(cr, row, combo.GetSelectedItemBkColor());
        } else if (i == popup->hot_) {
            FillRect(cr, row, combo.GetHotItemBkColor());
        }
        const ListLabelElement* entry = combo.GetItemAt(i);
        const TextStyle style{combo.GetFont(), selected ? 0xFFFFFFFF : combo.GetTextColor(), TextAlign::kLeft,
                              false};
        popup->owner_.Painter().DrawText(cr, PlainRuns(entry->GetText()), style,
                                         {row.left + kTextLeft, row.top, row.right - kTextLeft, row.bottom});
        top += rowHeight;
    }
    return TRUE;
}

gboolean ComboPopup::OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self) {
    auto* popup = static_cast<ComboPopup*>(self);
    const int hot = popup->EntryAtScreen(event->x_root, event->y_root);
    // Redraws only when the pointer moves to another entry or off every entry.
    if (hot != popup->hot_) {
        popup->hot_ = hot;
        gtk_widget_queue_draw(popup->popup_.get());
    }
    return TRUE;
}

gboolean ComboPopup::OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* popup = static_cast<ComboPopup*>(self);
    // A press inside the box does nothing, since the pick waits for the release. Presses outside
    // the box arrive through the seat grab.
    if (!popup->rect_.Contains({static_cast<int>(event->x_root), static_cast<int>(event->y_root)})) {
        popup->owner_.CloseDropBox();  // this object is gone now
    }
    return TRUE;
}

gboolean ComboPopup::OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* popup = static_cast<ComboPopup*>(self);
    const int index = popup->EntryAtScreen(event->x_root, event->y_root);
    // A release on the frame, or outside every entry, leaves the box open.
    if (index < 0) {
        return TRUE;
    }
    // Copied before CloseDropBox destroys this object, and its combo_ reference with it.
    SkinWindow& window = popup->owner_.Window();
    ComboControl& combo = popup->combo_;
    popup->owner_.CloseDropBox();  // this object is gone now
    window.PickItem(combo, index);
    return TRUE;
}

gboolean ComboPopup::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* popup = static_cast<ComboPopup*>(self);
    const int count = popup->combo_.GetCount();
    // Keys move from the hot entry, or from the selected entry when the pointer has marked none.
    const int current = popup->hot_ >= 0 ? popup->hot_ : popup->combo_.GetCurSel();
    switch (event->keyval) {
        case GDK_KEY_Escape:
            popup->owner_.CloseDropBox();
            break;
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up:
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down: {
            // The arrows move the hot entry; Enter or Space picks it.
            const bool up = event->keyval == GDK_KEY_Up || event->keyval == GDK_KEY_KP_Up;
            // Clamped at the ends without wrapping: with 4 entries, Down from 3 stays at 3, and Up
            // from -1 (nothing selected or hot) gives 0.
            popup->hot_ = std::clamp(current + (up ? -1 : 1), 0, std::max(count - 1, 0));
            gtk_widget_queue_draw(popup->popup_.get());
            break;
        }
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
        case GDK_KEY_space:
        case GDK_KEY_KP_Space: {
            SkinWindow& window = popup->owner_.Window();
            ComboControl& combo = popup->combo_;
            popup->owner_.CloseDropBox();  // this object is gone now
            // With nothing hot or selected, current is -1 and the box closes without a pick.
            if (current >= 0 && current < count) {
                window.PickItem(combo, current);
            }
            break;
        }
        default:
            break;
    }
    return TRUE;
}
