// Where the process's log lies: in the private temporary folder, so that no other user can plant or read
// it.
#pragma once

#include <memory>
#include <string>

#include "foundation/log.h"

// Sets up the process's log once: the file fileName in "Velmora/KIV/" under the private temporary
// folder (or in that folder itself when the subfolder cannot be made), then starts it. False when
// there is no private temporary folder; the log then stays off.
bool InitLog(const std::string& fileName, std::shared_ptr<const LogClock> clock = nullptr);

// Opens the file at path (absolute) for a copy of the log that an administrator asked for (--log): made
// when missing, owned by the user the run serves (the one who started it through sudo or pkexec, else the
// process's own), readable only by them; an existing file is appended to. Never through a symbolic link,
// and only a regular file with no other name, owned by that user or the process's: otherwise an invalid
// descriptor, with problem saying why.
UniqueFd OpenLogCopy(const std::string& path, std::string& problem);
// The folder of the process's private log; empty while the log is off.
std::string ProcessLogFolder();
