#include "skin/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "foundation/safe_file.h"
#include "foundation/text_convert.h"
#include "platform/folders.h"
#include "platform/resources.h"
#include "skin/gtk/icon_group.h"
#include "skin/gtk/native_window.h"
#include "skin/skin_log.h"
#include "skin/skin_ui.h"
#include "skin/skin_window.h"

namespace {

constexpr int kBusTimeoutMs = 1000;
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
// The icon a tray shows: the group's entry nearest this size from above.
constexpr int kTrayIconSize = 48;

// The PNG of the icon group's entry for the tray; empty when the group is missing.
std::string TrayPng(int iconResourceId) {
    const std::string_view ico = FindEmbeddedResource(u"ICON", iconResourceId);
    std::string error;
    const auto images = ReadIconGroup(ico, error);
    if (images.empty()) {
        return {};
    }
    GdkPixbuf* chosen = images.back().get();
    for (const auto& image : images) {
        if (gdk_pixbuf_get_width(image.get()) >= kTrayIconSize) {
            chosen = image.get();
            break;
        }
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    if (!gdk_pixbuf_save_to_buffer(chosen, &buffer, &size, "png", nullptr, nullptr)) {
        return {};
    }
    std::string png(buffer, size);
    g_free(buffer);
    return png;
}

#ifdef GDK_WINDOWING_X11
// Whether a system tray manager (an XEmbed notification area) runs on the screen.
bool HasTrayManager() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return false;
    }
    GdkScreen* screen = gdk_display_get_default_screen(display);
    const std::string selection =
        "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
    const Atom atom = gdk_x11_get_xatom_by_name_for_display(display, selection.c_str());
    return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), atom) != None;
}
#else
bool HasTrayManager() {
    return false;
}
#endif

}  // namespace

// One shown icon: its owner (by handle, as the window may go first), what it shows and the desktop's
// object for it.
struct GtkShell::TrayIcon {
    SkinUi* ui = nullptr;
    std::uint32_t ownerHandle = 0;
    TrayIconRequest request;
    std::string iconFile;  // the picture an indicator names, in the private temporary folder
    GObjectRef<GtkWidget> menu;
    GObjectRef<AppIndicator> indicator;
    GObjectRef<GtkStatusIcon> statusIcon;

    ~TrayIcon() {
        if (statusIcon) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gtk_status_icon_set_visible(statusIcon.get(), FALSE);
            G_GNUC_END_IGNORE_DEPRECATIONS
            g_signal_handlers_disconnect_by_data(statusIcon.get(), this);
        }
        if (indicator) {
            app_indicator_set_status(indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
        }
        if (menu) {
            gtk_widget_destroy(menu.get());
        }
        if (!iconFile.empty()) {
            unlink(iconFile.c_str());
        }
    }

    void Report(std::int64_t what) const {
        ui->PostToWindow(ownerHandle, request.callbackMessage, static_cast<std::uint64_t>(request.id), what);
    }

    // The menu's entries report their commands; the first, where asked, a click on the icon.
    void BuildMenu(bool withActivate) {
        if (menu) {
            gtk_widget_destroy(menu.get());
        }
        menu = GObjectRef<GtkWidget>::Adopt(gtk_menu_new());
        if (withActivate) {
            const std::u16string& text = request.activateText.empty() ? request.tip : request.activateText;
            AddItem(WideToUtf8(text), kTrayActivated);
        }
        for (const TrayMenuEntry& entry : request.menu) {
            AddItem(WideToUtf8(entry.text), entry.command);
        }
    }

    void AddItem(const std::string& text, std::int64_t what) {
        GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
        g_object_set_data(G_OBJECT(item), "kiv-tray-report",
                          reinterpret_cast<gpointer>(static_cast<intptr_t>(what)));
        g_signal_connect(item, "activate", G_CALLBACK(&TrayIcon::OnItem), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), item);
        gtk_widget_show(item);
    }

    static void OnItem(GtkMenuItem* item, gpointer self) {
        const auto what = static_cast<std::int64_t>(
            reinterpret_cast<intptr_t>(g_object_get_data(G_OBJECT(item), "kiv-tray-report")));
        static_cast<TrayIcon*>(self)->Report(what);
    }
    static void OnActivate(GtkStatusIcon*, gpointer self) {
        static_cast<TrayIcon*>(self)->Report(kTrayActivated);
    }
    static void OnPopupMenu(GtkStatusIcon*, guint, guint, gpointer self) {
        auto* icon = static_cast<TrayIcon*>(self);
        gtk_menu_popup_at_pointer(GTK_MENU(icon->menu.get()), nullptr);
    }
};

// Whom a click on a notice is reported to: the owner of the icon the notice belongs to.
struct NoticeOwner {
    SkinUi* ui = nullptr;
    std::uint32_t ownerHandle = 0;
    std::uint32_t callbackMessage = 0;
    int iconId = 0;
};

// The notices sent, by the server's id, so that a click on one reaches its icon's owner. Shared with the
// replies in flight, which may arrive after the shell is gone.
struct GtkShell::NoticeState {
    std::map<guint32, NoticeOwner> sent;
    guint subscription = 0;
};

GtkShell::GtkShell() : notices_(std::make_shared<NoticeState>()) {}

GtkShell::~GtkShell() {
    icons_.clear();
    if (bus_ && notices_->subscription != 0) {
        g_dbus_connection_signal_unsubscribe(bus_.get(), notices_->subscription);
    }
}

GDBusConnection* GtkShell::SessionBus() {
    if (busTried_) {
        return bus_.get();
    }
    busTried_ = true;
    std::string address;
    if (const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS"); named != nullptr && *named != '\0') {
        address = named;
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
        const std::string socket = std::string(runtime) + "/bus";
        if (g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) {
            address = "unix:path=" + socket;
        }
    }
    if (address.empty()) {
        SkinLogInfo("no session bus: no notices and no launcher progress");
        return nullptr;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus == nullptr) {
        SkinLogWarn("session bus not reached: %s", error != nullptr ? error->message : "");
        g_clear_error(&error);
        return nullptr;
    }
    bus_ = GObjectRef<GDBusConnection>::Adopt(bus);
    return bus_.get();
}

bool GtkShell::HasOwner(const char* name) {
    GDBusConnection* bus = SessionBus();
    if (bus == nullptr) {
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
    if (reply == nullptr) {
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

bool GtkShell::HasStatusNotifierHost() {
    if (!HasOwner(kWatcherName)) {
        return false;
    }
    // A watcher alone shows nothing: a host (a panel) must have registered with it.
    GVariant* reply = g_dbus_connection_call_sync(
        SessionBus(), kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, nullptr);
    if (reply == nullptr) {
        return false;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool registered =
        g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return registered;
}

bool GtkShell::ShowTrayIcon(SkinWindow& owner, const TrayIconRequest& request) {
    if (const auto shown = icons_.find(request.id); shown != icons_.end()) {
        // The same id again: the icon stays, its menu and tip follow the new request.
        shown->second->request = request;
        shown->second->BuildMenu(shown->second->indicator.get() != nullptr);
        if (shown->second->indicator) {
            app_indicator_set_menu(shown->second->indicator.get(), GTK_MENU(shown->second->menu.get()));
        }
        SetTrayTip(request.id, request.tip);
        return true;
    }
    const std::string png = TrayPng(request.iconResourceId);
    if (png.empty()) {
        SkinLogWarn("tray icon %d refused: no icon group %d", request.id, request.iconResourceId);
        return false;
    }
    auto icon = std::make_unique<TrayIcon>();
    icon->ui = owner.Ui();
    icon->ownerHandle = owner.Handle();
    icon->request = request;
    // A StatusNotifierItem where a host shows such items.
    if (HasStatusNotifierHost()) {
        const std::string folder = WideToUtf8(TempFolder());
        const std::string name = "kiv-tray-" + std::to_string(getpid()) + "-" + std::to_string(request.id);
        const std::string file = folder + name + ".png";
        if (!folder.empty() && ReplaceFile(file, png, 0644)) {
            icon->iconFile = file;
            icon->indicator = GObjectRef<AppIndicator>::Adopt(app_indicator_new_with_path(
                name.c_str(), name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str()));
            icon->BuildMenu(true);
            app_indicator_set_menu(icon->indicator.get(), GTK_MENU(icon->menu.get()));
            app_indicator_set_title(icon->indicator.get(), WideToUtf8(request.tip).c_str());
            app_indicator_set_status(icon->indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
            icons_[request.id] = std::move(icon);
            SkinLogInfo("tray icon %d shown as a StatusNotifierItem", request.id);
            return true;
        }
    }
    // The legacy icon where a tray manager embeds it.
    if (HasTrayManager()) {
        GObjectRef<GdkPixbufLoader> loader = GObjectRef<GdkPixbufLoader>::Adopt(gdk_pixbuf_loader_new());
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(),
                                nullptr);
        gdk_pixbuf_loader_close(loader.get(), nullptr);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        icon->statusIcon = GObjectRef<GtkStatusIcon>::Adopt(
            gtk_status_icon_new_from_pixbuf(gdk_pixbuf_loader_get_pixbuf(loader.get())));
        gtk_status_icon_set_tooltip_text(icon->statusIcon.get(), WideToUtf8(request.tip).c_str());
        G_GNUC_END_IGNORE_DEPRECATIONS
        icon->BuildMenu(false);
        g_signal_connect(icon->statusIcon.get(), "activate", G_CALLBACK(&TrayIcon::OnActivate), icon.get());
        g_signal_connect(icon->statusIcon.get(), "popup-menu", G_CALLBACK(&TrayIcon::OnPopupMenu),
                         icon.get());
        icons_[request.id] = std::move(icon);
        SkinLogInfo("tray icon %d shown as a status icon", request.id);
        return true;
    }
    SkinLogWarn("tray icon %d refused: the desktop has no notification area", request.id);
    return false;
}

bool GtkShell::SetTrayTip(int id, const std::u16string& tip) {
    const auto found = icons_.find(id);
    if (found == icons_.end()) {
        return false;
    }
    TrayIcon& icon = *found->second;
    icon.request.tip = tip;
    const std::string text = WideToUtf8(tip);
    if (icon.indicator) {
        app_indicator_set_title(icon.indicator.get(), text.c_str());
    }
    if (icon.statusIcon) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_tooltip_text(icon.statusIcon.get(), text.c_str());
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    return true;
}

bool GtkShell::RemoveTrayIcon(int id) {
    return icons_.erase(id) > 0;
}

std::string GtkShell::TrayKind(int id) const {
    const auto found = icons_.find(id);
    if (found == icons_.end()) {
        return {};
    }
    return found->second->indicator ? "sni" : "status-icon";
}

bool GtkShell::ShowNotice(int id, const std::u16string& title, const std::u16string& text) {
    GDBusConnection* bus = SessionBus();
    if (bus == nullptr || !HasOwner(kNotificationsName)) {
        return false;
    }
    const auto found = icons_.find(id);
    if (notices_->subscription == 0) {
        notices_->subscription = g_dbus_connection_signal_subscribe(
            bus, nullptr, kNotificationsName, "ActionInvoked", kNotificationsPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
                auto* state = static_cast<NoticeState*>(data);
                guint32 noticeId = 0;
                const gchar* action = nullptr;
                g_variant_get(parameters, "(u&s)", &noticeId, &action);
                const auto sent = state->sent.find(noticeId);
                if (sent != state->sent.end() && g_strcmp0(action, "default") == 0) {
                    const NoticeOwner& owner = sent->second;
                    owner.ui->PostToWindow(owner.ownerHandle, owner.callbackMessage,
                                           static_cast<std::uint64_t>(owner.iconId), kTrayActivated);
                }
            },
            notices_.get(), nullptr);
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    const char* program = g_get_prgname();
    const std::string iconFile = found != icons_.end() ? found->second->iconFile : std::string();
    // The server's own time-out: desktops show a notice as long as their settings say.
    GVariant* parameters =
        g_variant_new("(susssasa{sv}i)", program != nullptr ? program : "", 0u, iconFile.c_str(),
                      WideToUtf8(title).c_str(), WideToUtf8(text).c_str(), &actions, &hints, -1);
    struct Pending {
        std::weak_ptr<NoticeState> state;
        std::optional<NoticeOwner> owner;  // none without a shown icon: a click reaches nobody
    };
    auto* pending = new Pending{notices_, std::nullopt};
    if (found != icons_.end()) {
        const TrayIcon& icon = *found->second;
        pending->owner =
            NoticeOwner{icon.ui, icon.ownerHandle, icon.request.callbackMessage, icon.request.id};
    }
    g_dbus_connection_call(
        bus, kNotificationsName, kNotificationsPath, kNotificationsName, "Notify", parameters,
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> owned(static_cast<Pending*>(data));
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (reply == nullptr) {
                return;
            }
            guint32 noticeId = 0;
            g_variant_get(reply, "(u)", &noticeId);
            g_variant_unref(reply);
            const auto state = owned->state.lock();
            if (state && owned->owner) {
                state->sent[noticeId] = *owned->owner;
            }
        },
        pending);
    return true;
}

std::string GtkShell::LauncherAppUri() {
    const char* program = g_get_prgname();
    return std::string("application://") + (program != nullptr ? program : "kiv") + ".desktop";
}

void GtkShell::SetTaskbarProgress(SkinWindow&, TaskbarState state, int percent) {
    GDBusConnection* bus = SessionBus();
    if (bus == nullptr) {
        return;
    }
    const std::string uri = LauncherAppUri();
    // The object path the launcher entry protocol expects: one per application, from its address.
    const std::string path = "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(uri.c_str()));
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "progress",
                          g_variant_new_double(std::clamp(percent, 0, 100) / 100.0));
    g_variant_builder_add(&properties, "{sv}", "progress-visible",
                          g_variant_new_boolean(state != TaskbarState::kNone));
    g_variant_builder_add(&properties, "{sv}", "urgent",
                          g_variant_new_boolean(state == TaskbarState::kError));
    g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
                                  g_variant_new("(sa{sv})", uri.c_str(), &properties), nullptr);
}

std::optional<std::u16string> GtkShell::PickFolder(SkinWindow* owner, const std::u16string& title,
                                                   const std::u16string& start) {
    auto* ownerNative = owner != nullptr ? dynamic_cast<GtkNativeWindow*>(owner->Native()) : nullptr;
    GtkWindow* parent = ownerNative != nullptr ? ownerNative->Toplevel() : nullptr;
    auto chooser = GObjectRef<GtkFileChooserNative>::Adopt(gtk_file_chooser_native_new(
        WideToUtf8(title).c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr));
    if (!start.empty()) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser.get()), WideToUtf8(start).c_str());
    }
    const gint answer = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser.get()));
    if (answer != GTK_RESPONSE_ACCEPT) {
        return std::nullopt;
    }
    gchar* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser.get()));
    if (folder == nullptr) {
        return std::nullopt;
    }
    std::u16string picked = Utf8ToWide(folder);
    g_free(folder);
    return picked;
}
