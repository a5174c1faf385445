// HTTPDNS: GET "/resolve?type=1&short=1&uid=..&ak=..&name=..&ts=..&key=.." where key is the lower-case
// hexadecimal SHA-256 of account id + secret key + time stamp + host name + access key. A signed query
// gets the host's addresses (short=1: a JSON array of address strings, the form the installer parses);
// a query that is not properly signed gets 403 with a JSON error object.
#pragma once

#include <memory>
#include <vector>

#include "host_faults.h"
#include "http_server.h"
#include "scenario.h"
#include "stop_signal.h"

class HttpDnsService {
  public:
    HttpDnsService(const HttpDnsSettings& settings, const StopSignal& stop);

    void Mount(httplib::Server& server, std::size_t hostIndex);

  private:
    void Answer(const httplib::Request& request, httplib::Response& response) const;

    const HttpDnsSettings& settings_;
    std::vector<std::unique_ptr<HostSwitches>> hosts_;
};
