// Where the machine-wide and per-user locations of the installer lie.
//
// KIV_SYSTEM_ROOT (a test and demo facility, see docs/platform.md): when set, its value is put in front
// of every machine-wide and per-user location below, so that tests and the processes they start share a
// private machine. A relative value is taken relative to the current folder.
#pragma once

#include <string>
#include <string_view>

// The value of KIV_SYSTEM_ROOT as an absolute path without a trailing '/'; empty when it is not set.
std::string SystemRoot();
// SystemRoot() + absolutePath.
std::string UnderSystemRoot(std::string_view absolutePath);

// Program files, for 32-bit and native packages alike: "/opt/".
std::string ProgramFilesRoot();
// Machine-wide data (the all-users documents role): "/var/lib/".
std::string MachineDataRoot();
// The desktop user's local data folder ($XDG_DATA_HOME, else ~/.local/share; of the invoking user when
// running as root through sudo or pkexec), without a trailing '/'; empty when there is no such user.
std::string DesktopUserDataFolder();
// The desktop user's desktop folder (XDG_DESKTOP_DIR of ~/.config/user-dirs.dirs, else ~/Desktop),
// without a trailing '/'; empty when there is no such user.
std::string DesktopUserDesktopFolder();
// The running executable's folder, without a trailing '/'; empty when unknown. Never under the root.
std::string ExecutableFolder();
