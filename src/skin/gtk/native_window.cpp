#include "skin/gtk/native_window.h"

#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>

#include "foundation/text_convert.h"
#include "platform/resources.h"
#include "skin/gtk/combo_popup.h"
#include "skin/gtk/gtk_backend.h"
#include "skin/gtk/icon_group.h"
#include "skin/gtk/native_edit.h"
#include "skin/gtk/webkit_view.h"
#include "skin/skin_log.h"
#include "skin/skin_ui.h"
#include "skin/skin_window.h"

namespace {

constexpr std::size_t kPendingMovesKept = 16;

SkinKey KeyOf(guint keyval, GdkModifierType state) {
    switch (keyval) {
        case GDK_KEY_Escape:
            return SkinKey::kEscape;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
            return SkinKey::kEnter;
        case GDK_KEY_Tab:
        case GDK_KEY_KP_Tab:
            return (state & GDK_SHIFT_MASK) != 0 ? SkinKey::kBackTab : SkinKey::kTab;
        case GDK_KEY_ISO_Left_Tab:  // what Shift+Tab gives under X
            return SkinKey::kBackTab;
        case GDK_KEY_space:
        case GDK_KEY_KP_Space:
            return SkinKey::kSpace;
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up:
            return SkinKey::kUp;
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down:
            return SkinKey::kDown;
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left:
            return SkinKey::kLeft;
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right:
            return SkinKey::kRight;
        default:
            return SkinKey::kOther;
    }
}

SkinRect Intersect(const SkinRect& a, const SkinRect& b) {
    SkinRect result{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                    std::min(a.bottom, b.bottom)};
    if (result.Width() <= 0 || result.Height() <= 0) {
        return {};
    }
    return result;
}

// Cuts an X11 window to a shape (what shows) and an input shape (what takes the pointer). GTK's own shape
// call is undone by the toplevel's next size allocation, so the X window is shaped directly; false where
// the display is not X11 (a Wayland compositor always blends alpha, so no shape is needed there).
bool ApplyShape(GdkWindow* window, cairo_region_t* shape, cairo_region_t* input) {
    if (window == nullptr || !GDK_IS_X11_WINDOW(window)) {
        return false;
    }
    Display* display = GDK_WINDOW_XDISPLAY(window);
    const auto set = [&](cairo_region_t* region, int kind) {
        std::vector<XRectangle> rects(static_cast<std::size_t>(cairo_region_num_rectangles(region)));
        for (std::size_t i = 0; i < rects.size(); ++i) {
            cairo_rectangle_int_t rect;
            cairo_region_get_rectangle(region, static_cast<int>(i), &rect);
            rects[i] = {static_cast<short>(rect.x), static_cast<short>(rect.y),
                        static_cast<unsigned short>(rect.width), static_cast<unsigned short>(rect.height)};
        }
        XShapeCombineRectangles(display, GDK_WINDOW_XID(window), kind, 0, 0, rects.data(),
                                static_cast<int>(rects.size()), ShapeSet, Unsorted);
    };
    set(shape, ShapeBounding);
    set(input, ShapeInput);
    return true;
}

// Whether a window manager has put the toplevel into a frame of its own (its parent is not the root).
bool InManagersFrame(GdkWindow* window) {
    if (window == nullptr || !GDK_IS_X11_WINDOW(window)) {
        return false;
    }
    GdkDisplay* display = gdk_window_get_display(window);
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    gdk_x11_display_error_trap_push(display);
    const Status known =
        XQueryTree(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), &root, &parent, &children, &count);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (children != nullptr) {
        XFree(children);
    }
    return known != 0 && parent != root;
}

// The rectangles of the shown controls that take presses, which a shaped window keeps taking.
void AddPressable(const Control& control, cairo_region_t* region) {
    if (!control.IsVisible()) {
        return;
    }
    if (ControlPainter::IsPressable(control) || ControlPainter::HasWidget(control)) {
        const SkinRect pos = control.GetPos();
        const cairo_rectangle_int_t rect{pos.left, pos.top, pos.Width(), pos.Height()};
        cairo_region_union_rectangle(region, &rect);
    }
    for (const auto& child : control.Children()) {
        AddPressable(*child, region);
    }
}

}  // namespace

GtkNativeWindow::GtkNativeWindow(GtkBackend& backend, SkinWindow& window)
    : backend_(backend),
      window_ref_(window),
      window_(GObjectRef<GtkWidget>::Share(gtk_window_new(GTK_WINDOW_TOPLEVEL))),
      painter_(window, backend.Images()) {
    const SkinDocument& skin = window.Skin();
    GtkWindow* toplevel = Toplevel();
    layered_ = skin.layered;
    const bool composited = backend.IsComposited();
    if (composited && skin.shadow.enabled && skin.shadow.size > 0) {
        margin_ = skin.shadow.size + std::max(std::abs(skin.shadow.offset.x), std::abs(skin.shadow.offset.y));
    }
    // Per-pixel alpha only where a compositor blends it; without one the shadow is dropped and a layered
    // window is cut to the shape of what it shows.
    if (composited && (margin_ > 0 || layered_)) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_.get()))) {
            gtk_widget_set_visual(window_.get(), visual);
        }
    }
    if (composited && layered_ && skin.opacity < 255) {
        gtk_widget_set_opacity(window_.get(), std::clamp(skin.opacity, 0, 255) / 255.0);
    }
    gtk_widget_set_app_paintable(window_.get(), TRUE);
    gtk_window_set_decorated(toplevel, FALSE);
    gtk_window_set_resizable(toplevel, FALSE);
    const std::string className = WideToUtf8(window.GetWindowClassName());
    gtk_widget_set_name(window_.get(), className.c_str());
    if (SkinWindow* owner = window.Owner()) {
        if (auto* ownerNative = dynamic_cast<GtkNativeWindow*>(owner->Native())) {
            gtk_window_set_transient_for(toplevel, ownerNative->Toplevel());
        }
        gtk_window_set_skip_taskbar_hint(toplevel, TRUE);
        gtk_window_set_skip_pager_hint(toplevel, TRUE);
    }
    fixed_ = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window_.get()), fixed_);
    gtk_widget_show(fixed_);
    gtk_widget_add_events(window_.get(), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                             GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK |
                                             GDK_KEY_PRESS_MASK | GDK_STRUCTURE_MASK);
    gtk_widget_set_has_tooltip(window_.get(), TRUE);
    // The fixed container draws its children after this handler: the controls lie under the widgets.
    g_signal_connect(fixed_, "draw", G_CALLBACK(&GtkNativeWindow::OnDraw), this);
    g_signal_connect_after(window_.get(), "draw", G_CALLBACK(&GtkNativeWindow::OnDrawn), this);
    g_signal_connect(window_.get(), "button-press-event", G_CALLBACK(&GtkNativeWindow::OnButtonPress), this);
    g_signal_connect(window_.get(), "button-release-event", G_CALLBACK(&GtkNativeWindow::OnButtonRelease),
                     this);
    g_signal_connect(window_.get(), "motion-notify-event", G_CALLBACK(&GtkNativeWindow::OnMotion), this);
    g_signal_connect(window_.get(), "leave-notify-event", G_CALLBACK(&GtkNativeWindow::OnLeave), this);
    g_signal_connect(window_.get(), "key-press-event", G_CALLBACK(&GtkNativeWindow::OnKeyPress), this);
    g_signal_connect(window_.get(), "configure-event", G_CALLBACK(&GtkNativeWindow::OnConfigure), this);
    g_signal_connect(window_.get(), "delete-event", G_CALLBACK(&GtkNativeWindow::OnDelete), this);
    g_signal_connect(window_.get(), "query-tooltip", G_CALLBACK(&GtkNativeWindow::OnQueryTooltip), this);
    if (Control* root = window.Root()) {
        CreateEdits(*root);
    }
}

GtkNativeWindow::~GtkNativeWindow() {
    if (startBrowsers_ != 0) {
        g_source_remove(startBrowsers_);
    }
    popup_.reset();
    edits_.clear();
    for (const Embedded& embedded : embedded_) {
        gtk_container_remove(GTK_CONTAINER(fixed_), embedded.widget);
    }
    g_signal_handlers_disconnect_by_data(fixed_, this);
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    gtk_widget_destroy(window_.get());
}

void GtkNativeWindow::CreateEdits(Control& control) {
    if (auto* edit = dynamic_cast<EditControl*>(&control);
        edit != nullptr && ControlPainter::HasWidget(*edit)) {
        auto native = std::make_unique<NativeEdit>(window_ref_, *edit);
        gtk_fixed_put(GTK_FIXED(fixed_), native->Widget(), 0, 0);
        edits_.push_back(std::move(native));
    }
    for (const auto& child : control.Children()) {
        CreateEdits(*child);
    }
}

void GtkNativeWindow::Show(bool takeFocus) {
    SyncWidgets();
    gtk_window_set_focus_on_map(Toplevel(), takeFocus);
    gtk_widget_show(window_.get());
    // No edit takes the focus by itself when the window appears; a click gives it.
    gtk_window_set_focus(Toplevel(), nullptr);
    if (takeFocus) {
        gtk_window_present(Toplevel());
    }
}

void GtkNativeWindow::Hide() {
    CloseDropBox();
    gtk_widget_hide(window_.get());
}

void GtkNativeWindow::SetBounds(const SkinRect& bounds) {
    const bool resized = bounds.Width() != bounds_.Width() || bounds.Height() != bounds_.Height();
    bounds_ = bounds;
    pendingMoves_.push_back({bounds.left, bounds.top});
    if (pendingMoves_.size() > kPendingMovesKept) {
        pendingMoves_.pop_front();
    }
    gtk_window_move(Toplevel(), bounds.left - margin_, bounds.top - margin_);
    if (resized) {
        const int width = std::max(bounds.Width(), 1) + 2 * margin_;
        const int height = std::max(bounds.Height(), 1) + 2 * margin_;
        gtk_widget_set_size_request(fixed_, width, height);
        gtk_window_resize(Toplevel(), width, height);
        shape_.reset();
        SyncWidgets();
    }
}

void GtkNativeWindow::SetTitle(const std::u16string& title) {
    gtk_window_set_title(Toplevel(), WideToUtf8(title).c_str());
}

bool GtkNativeWindow::SetIcon(int iconResourceId) {
    const std::string_view ico = FindEmbeddedResource(u"ICON", iconResourceId);
    if (ico.data() == nullptr) {
        return false;
    }
    std::string error;
    const auto images = ReadIconGroup(ico, error);
    if (images.empty()) {
        SkinLogWarn("icon %d not read: %s", iconResourceId, error.c_str());
        return false;
    }
    GList* list = nullptr;
    for (const auto& image : images) {
        list = g_list_append(list, image.get());
    }
    gtk_window_set_icon_list(Toplevel(), list);
    g_list_free(list);
    return true;
}

void GtkNativeWindow::SetTopmost(bool topmost) {
    gtk_window_set_keep_above(Toplevel(), topmost);
}

void GtkNativeWindow::SetModal(bool modal) {
    gtk_window_set_modal(Toplevel(), modal);
}

void GtkNativeWindow::Invalidate(const Control*) {
    // A change may move, show or hide controls with widgets anywhere below it: the widgets follow the
    // whole tree, and the drawing is redone in the next frame.
    SyncWidgets();
    gtk_widget_queue_draw(window_.get());
}

void GtkNativeWindow::Focus(Control& control) {
    for (const auto& edit : edits_) {
        if (&edit->Control() == &control) {
            gtk_widget_grab_focus(edit->InputWidget());
            return;
        }
    }
    if (GtkWidget* widget = WidgetOf(control)) {
        gtk_widget_grab_focus(widget);
        return;
    }
    // A drawn control: no widget keeps the focus, so the keys reach the window (the mark is drawn).
    gtk_window_set_focus(Toplevel(), nullptr);
}

void GtkNativeWindow::Minimize() {
    CloseDropBox();
    gtk_window_iconify(Toplevel());
}

GtkWidget* GtkNativeWindow::WidgetOf(const Control& control) const {
    for (const auto& edit : edits_) {
        if (&edit->Control() == &control) {
            return edit->Widget();
        }
    }
    for (const Embedded& embedded : embedded_) {
        if (embedded.control == &control) {
            return embedded.widget;
        }
    }
    return nullptr;
}

void GtkNativeWindow::Embed(Control& control, GtkWidget* widget) {
    gtk_fixed_put(GTK_FIXED(fixed_), widget, 0, 0);
    embedded_.push_back({&control, widget});
    Place(control, widget);
}

void GtkNativeWindow::AddBrowser(WebKitBrowserView& browser) {
    browsers_.push_back(&browser);
}

void GtkNativeWindow::RemoveBrowser(WebKitBrowserView& browser) {
    browsers_.erase(std::remove(browsers_.begin(), browsers_.end(), &browser), browsers_.end());
}

void GtkNativeWindow::Unembed(GtkWidget* widget) {
    const auto found = std::find_if(embedded_.begin(), embedded_.end(),
                                    [widget](const Embedded& embedded) { return embedded.widget == widget; });
    if (found != embedded_.end()) {
        gtk_container_remove(GTK_CONTAINER(fixed_), widget);
        embedded_.erase(found);
    }
}

void GtkNativeWindow::Place(const Control& control, GtkWidget* widget, int inset) {
    // A widget never reaches beyond the client area: the window's size is the logic's, not the widgets'.
    const SkinRect client{0, 0, bounds_.Width(), bounds_.Height()};
    SkinRect pos = control.GetPos();
    pos = {pos.left + inset, pos.top + inset, pos.right - inset, pos.bottom - inset};
    const SkinRect part = control.IsShown() ? Intersect(pos, client) : SkinRect{};
    if (part.Width() <= 0) {
        gtk_widget_hide(widget);
        return;
    }
    gtk_fixed_move(GTK_FIXED(fixed_), widget, part.left + margin_, part.top + margin_);
    gtk_widget_set_size_request(widget, part.Width(), part.Height());
    gtk_widget_show(widget);
}

void GtkNativeWindow::SyncWidgets() {
    for (const auto& edit : edits_) {
        edit->Sync();
        // Inside its frame: the painter draws the border around the widget.
        const auto border = ParseInteger(edit->Control().GetAttribute(u"bordersize"));
        Place(edit->Control(), edit->Widget(), border ? std::max(*border, 0) : 0);
    }
    for (WebKitBrowserView* browser : browsers_) {
        if (!browser->Started() && browser->Control().IsShown()) {
            browser->Start();  // embeds its view
        }
    }
    for (const Embedded& embedded : embedded_) {
        Place(*embedded.control, embedded.widget);
    }
}

void GtkNativeWindow::UpdateShape() {
    // Without a compositor nothing blends a layered window with what lies below it: the window is cut to
    // the pixels its controls draw more than half opaque (the mask's veil is left out, its buttons stay),
    // and it keeps taking presses on its buttons' whole rectangles.
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(bounds_.Width(), 1),
                                                        std::max(bounds_.Height(), 1));
    cairo_t* cr = cairo_create(image);
    painter_.Paint(cr, state_);
    painter_.PaintFocusMark(cr);
    cairo_destroy(cr);
    RegionRef visible{gdk_cairo_region_create_from_surface(image)};
    cairo_surface_destroy(image);
    if (shape_ && cairo_region_equal(shape_.get(), visible.get())) {
        return;
    }
    RegionRef input{cairo_region_copy(visible.get())};
    if (Control* root = window_ref_.Root()) {
        AddPressable(*root, input.get());
    }
    if (!ApplyShape(gtk_widget_get_window(window_.get()), visible.get(), input.get())) {
        return;
    }
    shape_ = std::move(visible);
}

void GtkNativeWindow::PaintShadow(cairo_t* cr) {
    const SkinShadow& shadow = window_ref_.Skin().shadow;
    const int size = shadow.size;
    // Layers that grow by one pixel each: where k of them overlap, the shadow is k steps dark, so it fades
    // from darkness at the client's edge to nothing at size pixels out.
    const double step = std::clamp(shadow.darkness, 0, 255) / 255.0 / size;
    const SkinArgb color = shadow.color & 0x00FFFFFF;
    for (int k = size; k >= 1; --k) {
        cairo_save(cr);
        cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                              (color & 0xFF) / 255.0, step);
        const double radius = k;
        const double left = margin_ + shadow.offset.x - k;
        const double top = margin_ + shadow.offset.y - k;
        const double width = bounds_.Width() + 2.0 * k;
        const double height = bounds_.Height() + 2.0 * k;
        cairo_new_sub_path(cr);
        cairo_arc(cr, left + width - radius, top + radius, radius, -G_PI / 2, 0);
        cairo_arc(cr, left + width - radius, top + height - radius, radius, 0, G_PI / 2);
        cairo_arc(cr, left + radius, top + height - radius, radius, G_PI / 2, G_PI);
        cairo_arc(cr, left + radius, top + radius, radius, G_PI, 3 * G_PI / 2);
        cairo_close_path(cr);
        cairo_fill(cr);
        cairo_restore(cr);
    }
}

gboolean GtkNativeWindow::OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
    auto* native = static_cast<GtkNativeWindow*>(self);
    const SkinRect client{0, 0, native->bounds_.Width(), native->bounds_.Height()};
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    if (native->margin_ > 0) {
        native->PaintShadow(cr);
    }
    cairo_save(cr);
    cairo_translate(cr, native->margin_, native->margin_);
    cairo_rectangle(cr, 0, 0, client.Width(), client.Height());
    cairo_clip(cr);
    if (native->layered_) {
        // The client area shows only what the controls draw, with their alpha.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    } else {
        FillRect(cr, client, 0xFFFFFFFF);
    }
    native->painter_.Paint(cr, native->state_);
    cairo_restore(cr);
    if (native->layered_ && !native->backend_.IsComposited()) {
        native->UpdateShape();
    }
    return FALSE;
}

gboolean GtkNativeWindow::OnDrawn(GtkWidget*, cairo_t* cr, gpointer self) {
    auto* native = static_cast<GtkNativeWindow*>(self);
    // The focus mark lies above the widgets (an edit's field ends where the folder button's mark runs).
    cairo_save(cr);
    cairo_translate(cr, native->margin_, native->margin_);
    cairo_rectangle(cr, 0, 0, native->bounds_.Width(), native->bounds_.Height());
    cairo_clip(cr);
    native->painter_.PaintFocusMark(cr);
    cairo_restore(cr);
    if (++native->frames_ == 1 && !native->browsers_.empty()) {
        // The engine's processes start once the window is on screen, not before its first frame.
        native->startBrowsers_ =
            g_idle_add_full(G_PRIORITY_LOW, &GtkNativeWindow::OnStartBrowsers, native, nullptr);
    }
    native->backend_.FrameDrawn(native->window_ref_);
    return FALSE;
}

gboolean GtkNativeWindow::OnStartBrowsers(gpointer self) {
    auto* native = static_cast<GtkNativeWindow*>(self);
    native->startBrowsers_ = 0;
    // A page's events may reach the window logic while browsers start; the list is copied first.
    const std::vector<WebKitBrowserView*> browsers = native->browsers_;
    for (WebKitBrowserView* browser : browsers) {
        browser->Start();
    }
    return G_SOURCE_REMOVE;
}

SkinPoint GtkNativeWindow::ClientPoint(double x, double y) const {
    return {static_cast<int>(x) - margin_, static_cast<int>(y) - margin_};
}

Control* GtkNativeWindow::PressableAt(SkinPoint point) const {
    Control* root = window_ref_.Root();
    Control* control = root != nullptr ? root->ControlAt(point) : nullptr;
    if (control == nullptr || !control->IsEnabled()) {
        return nullptr;
    }
    // A check box's text (a label "for" it) takes the box's clicks.
    return ControlPainter::IsPressable(*control) || window_ref_.ClickTarget(*control) != nullptr ? control
                                                                                                 : nullptr;
}

void GtkNativeWindow::SetHot(const Control* control) {
    if (state_.hot != control) {
        state_.hot = control;
        gtk_widget_queue_draw(window_.get());
    }
}

gboolean GtkNativeWindow::OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* native = static_cast<GtkNativeWindow*>(self);
    if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) {
        return event->button == GDK_BUTTON_PRIMARY;  // double presses are two presses already
    }
    const SkinPoint point = native->ClientPoint(event->x, event->y);
    if (point.x < 0 || point.y < 0 || point.x >= native->bounds_.Width() ||
        point.y >= native->bounds_.Height()) {
        return TRUE;  // on the shadow
    }
    if (native->window_ref_.HitTestAt(point) == HitArea::kCaption) {
        gtk_window_begin_move_drag(native->Toplevel(), static_cast<gint>(event->button),
                                   static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                   event->time);
        return TRUE;
    }
    native->state_.pressed = native->PressableAt(point);
    native->SetHot(native->state_.pressed);
    gtk_widget_queue_draw(native->window_.get());
    return TRUE;
}

gboolean GtkNativeWindow::OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* native = static_cast<GtkNativeWindow*>(self);
    if (event->button != GDK_BUTTON_PRIMARY) {
        return FALSE;
    }
    Control* pressed = const_cast<Control*>(native->state_.pressed);
    native->state_.pressed = nullptr;
    gtk_widget_queue_draw(native->window_.get());
    const SkinPoint point = native->ClientPoint(event->x, event->y);
    if (pressed == nullptr || native->PressableAt(point) != pressed) {
        return TRUE;
    }
    if (auto* combo = dynamic_cast<ComboControl*>(pressed)) {
        native->OpenDropBox(*combo);
        return TRUE;
    }
    // The click handler may close and destroy the window: nothing of it is touched afterwards.
    native->window_ref_.ClickControl(*pressed);
    return TRUE;
}

gboolean GtkNativeWindow::OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self) {
    auto* native = static_cast<GtkNativeWindow*>(self);
    native->SetHot(native->PressableAt(native->ClientPoint(event->x, event->y)));
    return FALSE;
}

gboolean GtkNativeWindow::OnLeave(GtkWidget*, GdkEventCrossing* event, gpointer self) {
    // Leaving into one of the window's own widgets is not leaving the window.
    if (event->detail != GDK_NOTIFY_INFERIOR) {
        static_cast<GtkNativeWindow*>(self)->SetHot(nullptr);
    }
    return FALSE;
}

gboolean GtkNativeWindow::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* native = static_cast<GtkNativeWindow*>(self);
    // Swallowed and used keys stop here; the others go on to the focused widget (an edit's).
    const auto state = static_cast<GdkModifierType>(event->state);
    return native->window_ref_.KeyPressed(KeyOf(event->keyval, state)) ? TRUE : FALSE;
}

gboolean GtkNativeWindow::OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    auto* native = static_cast<GtkNativeWindow*>(self);
    const SkinPoint corner{event->x + native->margin_, event->y + native->margin_};
    auto& pending = native->pendingMoves_;
    const auto asked = std::find(pending.begin(), pending.end(), corner);
    if (asked != pending.end()) {
        pending.erase(pending.begin(), asked + 1);  // our own move (and the ones before it) arrived
        return FALSE;
    }
    if (corner != native->ClientOrigin() && gtk_widget_get_visible(native->window_.get())) {
        if (event->send_event == 0 && InManagersFrame(gtk_widget_get_window(native->window_.get()))) {
            // The server's own event (a resize, or a configure the window asked for before it was
            // managed) holds a place relative to the parent, which GDK turns into a screen place by
            // asking the server when it handles the event, not when the event happened. A window being
            // adopted has been put into a new frame by then, which managers create at the screen's corner
            // and move to the window's place a moment later: read in that moment, the place is 0,0 (and
            // an owned window that drags its owner, as the mask does, took the owner there). A framed
            // window's place is the one its manager tells it in its own events, sent for every move.
            return FALSE;
        }
        // Moved by the user (a drag) or the window manager: the window's state follows.
        native->bounds_ = {corner.x, corner.y, corner.x + native->bounds_.Width(),
                           corner.y + native->bounds_.Height()};
        native->CloseDropBox();
        native->window_ref_.Moved(corner);
    }
    return FALSE;
}

gboolean GtkNativeWindow::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkNativeWindow*>(self)->window_ref_.CloseRequested();
    return TRUE;  // the framework decides; the toplevel is never destroyed behind its back
}

gboolean GtkNativeWindow::OnQueryTooltip(GtkWidget*, gint x, gint y, gboolean, GtkTooltip* tooltip,
                                         gpointer self) {
    auto* native = static_cast<GtkNativeWindow*>(self);
    Control* root = native->window_ref_.Root();
    Control* control = root != nullptr ? root->ControlAt(native->ClientPoint(x, y)) : nullptr;
    if (control == nullptr || control->GetToolTip().empty()) {
        return FALSE;
    }
    gtk_tooltip_set_text(tooltip, WideToUtf8(control->GetToolTip()).c_str());
    return TRUE;
}

void GtkNativeWindow::OpenDropBox(ComboControl& combo) {
    popup_.reset();
    popup_ = std::make_unique<ComboPopup>(*this, combo);
}

void GtkNativeWindow::CloseDropBox() {
    popup_.reset();
}
