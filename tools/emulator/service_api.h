// The service API: client-credential tokens ("/v3/user/client/token"), attachment uploads
// ("/v1/crm/ticket/file/upload"), support tickets ("/v1/support/tickets") and the product series report
// ("/v1/product/series"). Every answer is JSON with "code" (0 for success). The hosts share one token
// store, as the real hosts share one back end, so a client that falls back to the second host mid-way
// still holds a valid token.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host_faults.h"
#include "http_server.h"
#include "scenario.h"
#include "stop_signal.h"

class ServiceApi {
  public:
    ServiceApi(const ServiceApiSettings& settings, const StopSignal& stop);

    void Mount(httplib::Server& server, std::size_t hostIndex);

  private:
    void AnswerToken(const httplib::Request& request, httplib::Response& response);
    void AnswerUpload(const httplib::Request& request, httplib::Response& response);
    void AnswerTicket(const httplib::Request& request, httplib::Response& response);
    void AnswerSeries(const httplib::Request& request, httplib::Response& response);
    // False (with the 401 answer written) unless the request carries a token this API issued.
    bool Authorised(const httplib::Request& request, httplib::Response& response);

    const ServiceApiSettings& settings_;
    std::vector<std::unique_ptr<HostSwitches>> hosts_;
    std::mutex tokensMutex_;
    std::set<std::string> tokens_;
    std::atomic<std::int64_t> nextToken_{1};
    std::atomic<std::int64_t> nextFile_{1};
    std::atomic<std::int64_t> nextTicket_{100001};
};
