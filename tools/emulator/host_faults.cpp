/*
 * Applies a host's delay and its counted scripted failure before the real handler runs.
 */
#include "host_faults.h"

#include "recorder.h"

// fetch_add returns the earlier count, so first = 2 lets calls 0 and 1 through and refuses the
// third; the counter grows even when first < 0.
bool TakeFirst(std::int64_t first, std::atomic<std::int64_t>& uses) {
    const std::int64_t index = uses.fetch_add(1);
    return first < 0 || index < first;
}

void WriteFault(const FaultAnswer& fault, httplib::Response& response) {
    response.status = fault.status;
    response.set_content(fault.body, fault.contentType.c_str());
    CurrentRequestNotes().note = "scripted failure";
}

bool HostSwitches::Intercept(httplib::Response& response) {
    if (host_.delayMs > 0 && !stop_.WaitFor(std::chrono::milliseconds(host_.delayMs))) {
        response.status = 503;
        CurrentRequestNotes().note = "emulator stopping";
        return true;
    }
    if (host_.fail && TakeFirst(host_.fail->first, requests_)) {
        WriteFault(*host_.fail, response);
        return true;
    }
    return false;
}
