// A run that nobody sees: the hidden fork instance, which installs the dependent products for a main
// instance. Its session runs on a loop of its own with a view that shows nothing and answers every
// question as closed.
#pragma once

#include <cstdint>
#include <functional>

#include "session/install_session.h"

class KivMgr;
class LangCatalog;

// Runs the session until it closes the run. announced, when given, gets the run's window handle (its
// message channel, which package installers post to) before the run starts. False when no channel could
// be made (one log line).
bool RunSessionWithoutView(KivMgr& manager, LangCatalog& catalogue, SessionServices services,
                           const std::function<void(std::uint32_t handle)>& announced = {});
