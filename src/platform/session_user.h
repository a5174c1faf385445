// The user who owns the desktop session the installer serves.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

struct SessionUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;  // the login name; empty when the password database has none
    std::string home;  // without a trailing '/'
    std::string shell;
    // True when the process runs as root on behalf of this other user (sudo, pkexec): the process's own
    // environment (HOME, XDG_*) then belongs to root and says nothing about this user.
    bool invokedThroughElevation = false;
};

// The process's own user, or, when running as root through sudo (SUDO_USER, else SUDO_UID) or pkexec
// (PKEXEC_UID), the user who asked for it. Nothing when that user is unknown or has no home.
std::optional<SessionUser> DesktopSessionUser();

// Who a program runs as that the installer starts for the desktop user while it runs elevated: the
// user's ids and groups, and an environment made for the user rather than inherited from root.
struct SessionAccount {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // the supplementary groups a login of the user gets
    std::string home;
    // "NAME=value" entries: HOME, USER, LOGNAME, SHELL, PATH; the desktop session's DISPLAY,
    // WAYLAND_DISPLAY, XAUTHORITY, XDG_CURRENT_DESKTOP, XDG_SESSION_TYPE, XDG_SESSION_DESKTOP,
    // DESKTOP_SESSION, XDG_DATA_DIRS, XDG_CONFIG_DIRS and the locale (LANG, LANGUAGE, LC_*) as this
    // process has them; XDG_RUNTIME_DIR when it names a folder of the user (this process's value, else
    // /run/user/<uid>); DBUS_SESSION_BUS_ADDRESS as this process has it, else the runtime folder's "bus"
    // socket when there is one.
    std::vector<std::string> environment;
};

// The account of the user that this process runs as root for (sudo, pkexec); nothing when the process
// does not run as root, or runs as root for nobody else.
std::optional<SessionAccount> ElevatedSessionAccount();
