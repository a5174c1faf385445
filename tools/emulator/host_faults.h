// The switches that scenarios put on a host or a CDN address: answer late, or answer with a scripted
// failure for the first K requests or for all of them.
#pragma once

#include <atomic>
#include <cstdint>

#include "http_server.h"
#include "scenario.h"
#include "stop_signal.h"

// Counts one more use; true while the count is within the first `first` (always when first < 0).
bool TakeFirst(std::int64_t first, std::atomic<std::int64_t>& uses);

void WriteFault(const FaultAnswer& fault, httplib::Response& response);

// The delay and failure switches of one host, with the count of the requests it answered.
class HostSwitches {
  public:
    HostSwitches(const HostSettings& host, const StopSignal& stop) : host_(host), stop_(stop) {}
    HostSwitches(const HostSwitches&) = delete;
    HostSwitches& operator=(const HostSwitches&) = delete;

    // Waits the host's delay, then true when this request gets the host's failure (already written into
    // the answer, with a note for the record). Also true when the emulator stops during the delay.
    bool Intercept(httplib::Response& response);

  private:
    HostSettings host_;
    const StopSignal& stop_;
    std::atomic<std::int64_t> requests_{0};
};
