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
