// Variables of the session user's environment that the installer honours although it runs elevated
// (sudo and pkexec hand the program a cleaned environment).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

using EnvironmentValues = std::map<std::string, std::string>;

// The named variables that are set (and not empty) in this process's environment.
EnvironmentValues OwnEnvironmentValues(const std::vector<std::string>& names);

// The named variables as the nearest ancestor of process startPid (the process itself excluded) that
// the user uid started has them: its starting environment, read from <procRoot>/<pid>/environ. Under
// sudo that is the sudo front end (the user's environment as the user handed it to sudo) or the shell
// that ran it, under pkexec the user's own copy of the installer or its shell. Only a process whose
// real id is uid counts, so no other user's values are taken, and only the named variables are read; at
// most kMaxAncestors steps up. Empty when none is found.
inline constexpr int kMaxAncestors = 16;
EnvironmentValues AncestorEnvironmentValues(const std::string& procRoot, pid_t startPid, uid_t uid,
                                            const std::vector<std::string>& names);

// What the installer uses: its own values; when it runs as root on behalf of a session user (sudo,
// pkexec), a variable it does not have itself is taken from that user's nearest process above it. A
// value passed on purpose (sudo NAME=value, env_keep, sudo -E) so wins over the user's shell.
EnvironmentValues SessionEnvironmentValues(const std::vector<std::string>& names);
