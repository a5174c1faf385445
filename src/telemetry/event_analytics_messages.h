// Where the analytics client's messages go: the installer's log. The process's standard streams are the
// terminal's, where the front end's questions wait for their answers, and a collector that cannot be
// reached must not write between a prompt and its answer.
#pragma once

#include <string>

#include "foundation/log.h"

namespace event_analytics {

// A refused event or property, a failed post, a staging file that could not be written.
inline void EvMessage(const std::string& message) {
    LogWarn("%s", message.c_str());
}

// The verbose trace of records queued and flushed.
inline void EvVerboseMessage(const std::string& message) {
    LogInfo("%s", message.c_str());
}

}  // namespace event_analytics
