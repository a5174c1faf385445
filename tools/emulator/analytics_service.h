// The analytics collector: POST "/ea?project=.." with a form body carrying a gzip-compressed, base64-
// and percent-encoded batch of event records. Each host can be switched to fail, be slow or refuse, so
// that the client's fallback to its second host can be seen.
#pragma once

#include <memory>
#include <vector>

#include "host_faults.h"
#include "http_server.h"
#include "scenario.h"
#include "stop_signal.h"

class AnalyticsService {
  public:
    AnalyticsService(const AnalyticsSettings& settings, const StopSignal& stop);

    void Mount(httplib::Server& server, std::size_t hostIndex);

  private:
    void Answer(const httplib::Request& request, httplib::Response& response, HostSwitches& host) const;

    const AnalyticsSettings& settings_;
    std::vector<std::unique_ptr<HostSwitches>> hosts_;
};
