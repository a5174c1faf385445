// The desktop services on a Linux desktop:
// - the tray icon: a StatusNotifierItem (libayatana-appindicator3) where a StatusNotifierWatcher with a
//   registered host runs on the session bus, else the legacy X11 status icon where a system tray manager owns
//   the screen's tray selection, else refused;
// - notices: the org.freedesktop.Notifications service's Notify on the session bus, where that name has
//   an owner (a click on the notice is the "default" action, reported as a click on the icon);
// - the launcher progress: the com.canonical.Unity.LauncherEntry "Update" signal on the session bus;
// - the folder picker: GTK's native folder chooser.
// Without a session bus, notices and the launcher progress do nothing. The bus is the one
// DBUS_SESSION_BUS_ADDRESS (or $XDG_RUNTIME_DIR/bus) names; none is ever started.
#pragma once

#include <gio/gio.h>

#include <map>
#include <memory>
#include <string>

#include "skin/desktop_shell.h"
#include "skin/gtk/gobject_ref.h"

class GtkShell : public DesktopShell {
  public:
    GtkShell();
    ~GtkShell() override;

    bool ShowTrayIcon(SkinWindow& owner, const TrayIconRequest& request) override;
    bool SetTrayTip(int id, const std::u16string& tip) override;
    bool RemoveTrayIcon(int id) override;
    bool ShowNotice(int id, const std::u16string& title, const std::u16string& text) override;
    void SetTaskbarProgress(SkinWindow& window, TaskbarState state, int percent) override;
    std::optional<std::u16string> PickFolder(SkinWindow* owner, const std::u16string& title,
                                             const std::u16string& start) override;

    // How a shown icon is realised: "sni" or "status-icon"; empty when no icon of that id is shown.
    std::string TrayKind(int id) const;
    // The launcher entry's application address ("application://<program name>.desktop").
    static std::string LauncherAppUri();

    struct TrayIcon;
    struct NoticeState;

  private:
    GDBusConnection* SessionBus();
    bool HasOwner(const char* name);
    bool HasStatusNotifierHost();

    GObjectRef<GDBusConnection> bus_;
    bool busTried_ = false;
    std::map<int, std::unique_ptr<TrayIcon>> icons_;
    std::shared_ptr<NoticeState> notices_;
};
