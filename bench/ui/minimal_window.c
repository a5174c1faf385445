/* The yardstick of the UI benchmark: the least a GTK program with one web view does. A 600 by 400
 * window holding one WebKitWebView that loads about:blank. It prints the monotonic clock (nanoseconds)
 * when the window has drawn its first frame ("first-frame") and when the page has loaded ("page-ready"),
 * and ends once both happened. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <time.h>
#include <webkit2/webkit2.h>

static gboolean drawn = FALSE;
static gboolean loaded = FALSE;

static void Report(const char* what) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    printf("%s %lld\n", what, (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    fflush(stdout);
    if (drawn && loaded) {
        gtk_main_quit();
    }
}

static gboolean OnDrawn(GtkWidget* widget, cairo_t* cairo, gpointer data) {
    (void)widget;
    (void)cairo;
    (void)data;
    if (!drawn) {
        drawn = TRUE;
        Report("first-frame");
    }
    return FALSE;
}

static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    (void)view;
    (void)data;
    if (event == WEBKIT_LOAD_FINISHED && !loaded) {
        loaded = TRUE;
        Report("page-ready");
    }
}

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "minimal_window: no display\n");
        return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "about:blank");
    g_signal_connect_after(window, "draw", G_CALLBACK(OnDrawn), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    gtk_widget_destroy(window);
    return 0;
}
