#include "skin/gtk/error_box.h"

#include <gtk/gtk.h>

#include "foundation/text_convert.h"

bool ShowErrorBox(const std::u16string& title, const std::u16string& text) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return false;
    }
    const std::string message = WideToUtf8(text);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                               "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), WideToUtf8(title).c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Let the window manager see the box go before the process ends.
    while (gtk_events_pending()) {
        gtk_main_iteration();
    }
    return true;
}
