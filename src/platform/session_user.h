// The user who owns the desktop session the installer serves.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

struct SessionUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;  // without a trailing '/'
    // True when the process runs as root on behalf of this other user (sudo, pkexec): the process's own
    // environment (HOME, XDG_*) then belongs to root and says nothing about this user.
    bool invokedThroughElevation = false;
};

// The process's own user, or, when running as root through sudo (SUDO_USER, else SUDO_UID) or pkexec
// (PKEXEC_UID), the user who asked for it. Nothing when that user is unknown or has no home.
std::optional<SessionUser> DesktopSessionUser();
