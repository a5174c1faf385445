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

// The named variables as the session user (uid) handed them over to the elevation: the nearest
// ancestor of process startPid whose real id is uid is the user's process (the shell, or the user's own
// copy of the installer); the starting environment (<procRoot>/<pid>/environ) of the program it started
// on the way to startPid is read (under sudo the sudo front end, whose environment is the shell's with
// the variables exported in the terminal), or, when that program is startPid itself (pkexec execs the
// program in its own place with a cleaned environment), that of the user's process. Only the named
// variables are read, at most kMaxAncestors steps up. Empty when no process of the user is found.
inline constexpr int kMaxAncestors = 16;
EnvironmentValues AncestorEnvironmentValues(const std::string& procRoot, pid_t startPid, uid_t uid,
                                            const std::vector<std::string>& names);

// What the installer uses: its own values; when it runs as root on behalf of a session user (sudo,
// pkexec), a variable it does not have itself is taken from that user's nearest process above it. A
// value passed on purpose (sudo NAME=value, env_keep, sudo -E) so wins over the user's shell.
EnvironmentValues SessionEnvironmentValues(const std::vector<std::string>& names);
