/*
 * Wraps one EditControl in a GTK input widget and keeps the two in step. The constructor builds a
 * GtkEntry or a scrolled GtkTextView, hooks its change, focus and draw signals, and calls Sync.
 * Sync pushes the control's text, style, states, placeholder and tool tip into the widget, with
 * syncing_ raised so that the change signal it causes is not reported back. OnChanged and OnFocus
 * pass user input to the SkinWindow. The destructor disconnects every handler bound to this object
 * before it takes the widget out of its parent.
 */
#include "skin/gtk/native_edit.h"

#include <cstdio>

#include "foundation/text_convert.h"
#include "skin/gtk/control_painter.h"
#include "skin/skin_document.h"
#include "skin/skin_window.h"
#include "skin/text_measure.h"

namespace {

// Turns a packed ARGB colour into a CSS rgba(): 0x80FF0000 gives rgba(255,0,0,0.502), because
// alpha is 128/255. The 48-byte buffer holds the longest possible result.
std::string CssColor(SkinArgb color) {
    char text[48];
    std::snprintf(text, sizeof text, "rgba(%u,%u,%u,%.3f)", (color >> 16) & 0xFF, (color >> 8) & 0xFF,
                  color & 0xFF, ((color >> 24) & 0xFF) / 255.0);
    return text;
}

}  // namespace

NativeEdit::NativeEdit(SkinWindow& window, EditControl& control)
    : window_(window), control_(control), css_(GObjectRef<GtkCssProvider>::Adopt(gtk_css_provider_new())) {
    if (IsRich()) {
        input_ = gtk_text_view_new();
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(input_), GTK_WRAP_WORD_CHAR);
        gtk_text_view_set_left_margin(GTK_TEXT_VIEW(input_), 3);
        gtk_text_view_set_right_margin(GTK_TEXT_VIEW(input_), 3);
        gtk_text_view_set_top_margin(GTK_TEXT_VIEW(input_), 2);
        buffer_ = gtk_text_view_get_buffer(GTK_TEXT_VIEW(input_));
        GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        gtk_container_add(GTK_CONTAINER(scrolled), input_);
        gtk_widget_show(input_);
        outer_ = GObjectRef<GtkWidget>::Adopt(scrolled);
        g_signal_connect(buffer_, "changed", G_CALLBACK(&NativeEdit::OnChanged), this);
        // A text view has no placeholder of its own, so one is drawn over the view's drawing after
        // it is done, in OnDrawPlaceholder.
        g_signal_connect_after(input_, "draw", G_CALLBACK(&NativeEdit::OnDrawPlaceholder), this);
    } else {
        input_ = gtk_entry_new();
        gtk_entry_set_has_frame(GTK_ENTRY(input_), FALSE);
        // A one-line entry is both the input and the outer widget, so buffer_ stays null; the rest
        // of the file uses that to tell the two kinds apart.
        outer_ = GObjectRef<GtkWidget>::Adopt(input_);
        g_signal_connect(input_, "changed", G_CALLBACK(&NativeEdit::OnChanged), this);
    }
    g_signal_connect(input_, "focus-in-event", G_CALLBACK(&NativeEdit::OnFocus), this);
    g_signal_connect(input_, "focus-out-event", G_CALLBACK(&NativeEdit::OnFocus), this);
    gtk_style_context_add_provider(gtk_widget_get_style_context(input_), GTK_STYLE_PROVIDER(css_.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // In the rich case the scrolled window gets the same rules, so its background and border
    // follow the control too.
    if (outer_.get() != input_) {
        gtk_style_context_add_provider(gtk_widget_get_style_context(outer_.get()),
                                       GTK_STYLE_PROVIDER(css_.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    Sync();
}

NativeEdit::~NativeEdit() {
    // Handlers are disconnected first, so removing the widget cannot call back into this object
    // while it is being destroyed.
    if (buffer_ != nullptr) {
        g_signal_handlers_disconnect_by_data(buffer_, this);
    }
    g_signal_handlers_disconnect_by_data(input_, this);
    if (GtkWidget* parent = gtk_widget_get_parent(outer_.get())) {
        gtk_container_remove(GTK_CONTAINER(parent), outer_.get());
    }
}

std::string NativeEdit::WidgetText() const {
    // The entry's text belongs to the widget and is copied into the returned string. The buffer's
    // text is a fresh allocation that is freed once copied, and FALSE leaves hidden characters
    // out.
    if (buffer_ == nullptr) {
        return gtk_entry_get_text(GTK_ENTRY(input_));
    }
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer_, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer_, &start, &end, FALSE);
    std::string copy = text;
    g_free(text);
    return copy;
}

void NativeEdit::ApplyStyle() {
    const SkinFont* found = window_.GetFont(control_.GetFont());
    // A font the window does not know falls back to a default SkinFont rather than failing.
    const SkinFont font = found != nullptr ? *found : SkinFont{};
    const bool transparent = control_.GetAttribute(u"transparent") == u"true";
    const std::string background = transparent ? "transparent" : "#ffffff";
    const std::string face = font.face.empty() ? kSkinFaceName : font.face;
    // A read-only field shows its text without a blinking caret.
    const std::string caret = control_.IsReadOnly() ? " caret-color: transparent;" : "";
    std::string css =
        "* { font-family: \"" + face + "\"; font-size: " + std::to_string(font.size) +
        "px; font-weight: " + (font.bold ? "bold" : "normal") +
        "; font-style: " + (font.italic ? "italic" : "normal") +
        "; color: " + CssColor(control_.GetTextColor()) + ";" + caret + " background-color: " + background +
        "; background-image: none; border: none; box-shadow: none; outline: none; min-height: 0;"
        " margin: 0; }\n"
        "entry { padding: 0 3px; }\n"
        "text selection, selection { background-color: #1398f0; color: #ffffff; }\n";
    // The stylesheet is reloaded only when it changed, so a Sync with nothing new restyles
    // nothing.
    if (css != appliedCss_) {
        gtk_css_provider_load_from_data(css_.get(), css.c_str(), static_cast<gssize>(css.size()), nullptr);
        appliedCss_ = std::move(css);
    }
}

void NativeEdit::Sync() {
    // Stays raised for the whole method: setting the text below emits "changed", and OnChanged
    // must not report the control's own text as typed.
    syncing_ = true;
    ApplyStyle();
    const std::string text = WideToUtf8(control_.GetText());
    // Text is set only when it differs, so a Sync with the same text leaves the field's contents
    // alone.
    if (text != WidgetText()) {
        if (buffer_ != nullptr) {
            gtk_text_buffer_set_text(buffer_, text.data(), static_cast<gint>(text.size()));
        } else {
            gtk_entry_set_text(GTK_ENTRY(input_), text.c_str());
        }
    }
    const bool editable = !control_.IsReadOnly();
    if (buffer_ != nullptr) {
        gtk_text_view_set_editable(GTK_TEXT_VIEW(input_), editable);
        gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(input_), editable);
        gtk_widget_queue_draw(input_);  // the placeholder follows the text
    } else {
        gtk_editable_set_editable(GTK_EDITABLE(input_), editable);
        const std::string placeholder = WideToUtf8(control_.GetPlaceholder());
        gtk_entry_set_placeholder_text(GTK_ENTRY(input_),
                                       placeholder.empty() ? nullptr : placeholder.c_str());
        // Centre maps to 0.5, right to 1.0, and every other alignment to the left edge, 0.
        const TextAlign align = control_.GetAlign();
        gtk_entry_set_alignment(GTK_ENTRY(input_), align == TextAlign::kCenter  ? 0.5f
                                                   : align == TextAlign::kRight ? 1.0f
                                                                                : 0.0f);
    }
    gtk_widget_set_sensitive(outer_.get(), control_.IsEnabled());
    const std::string tip = WideToUtf8(control_.GetToolTip());
    gtk_widget_set_tooltip_text(input_, tip.empty() ? nullptr : tip.c_str());
    syncing_ = false;
}

// One handler serves both the entry's and the buffer's "changed" signal; its first argument, the
// emitter, is not used.
void NativeEdit::OnChanged(gpointer, gpointer self) {
    auto* edit = static_cast<NativeEdit*>(self);
    if (edit->syncing_) {
        return;
    }
    // The window may close (and this object go) in the handler: nothing of it is touched afterwards.
    edit->window_.TypeText(edit->control_, Utf8ToWide(edit->WidgetText()));
}

gboolean NativeEdit::OnFocus(GtkWidget*, GdkEventFocus* event, gpointer self) {
    auto* edit = static_cast<NativeEdit*>(self);
    // Returns FALSE so that GTK's own focus handling still runs after the window has been told.
    edit->window_.FocusChanged(edit->control_, event->in != 0);
    return FALSE;
}

gboolean NativeEdit::OnDrawPlaceholder(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* edit = static_cast<NativeEdit*>(self);
    const std::string placeholder = WideToUtf8(edit->control_.GetPlaceholder());
    // Draws only when there is placeholder text and the buffer is empty. Returning FALSE lets the
    // drawing go on in either case.
    if (placeholder.empty() || gtk_text_buffer_get_char_count(edit->buffer_) > 0) {
        return FALSE;
    }
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, placeholder.c_str());
    // Wraps within the width less the 3-pixel left and right margins, so 100 pixels give 94. The
    // floor of 1 keeps the width positive for a very narrow view.
    pango_layout_set_width(layout, std::max(gtk_widget_get_allocated_width(widget) - 6, 1) * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    cairo_save(cr);
    SetSourceArgb(cr, kPlaceholderColor);
    // Starts at the view's left and top margins, so the placeholder lies where typed text would
    // begin.
    cairo_move_to(cr, 3, 2);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
    return FALSE;
}
