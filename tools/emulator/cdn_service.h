// The CDN: the package folder served on several addresses that share one port, with byte ranges
// (206 with Content-Range, HEAD with Content-Length) and, per address, the faults a scenario asks for:
// no range support, chunked answers, redirects, an error content type, another folder (a wrong size),
// a rate limit, stalls, cut connections and 5xx answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "config_service.h"
#include "http_server.h"
#include "placeholders.h"
#include "scenario.h"
#include "stop_signal.h"

class CdnService {
  public:
    CdnService(const CdnSettings& settings, const ConfigService& config, const Placeholders& placeholders,
               const StopSignal& stop);

    void Mount(httplib::Server& server, const std::string& address);

  private:
    struct AddressState {
        const CdnBehaviour* behaviour = nullptr;
        std::atomic<std::int64_t> errors{0};
        std::atomic<std::int64_t> stalls{0};
        std::atomic<std::int64_t> cuts{0};
        std::atomic<std::int64_t> ranged{0};
    };

    void Answer(const httplib::Request& request, httplib::Response& response, AddressState& state) const;
    bool Redirect(const httplib::Request& request, httplib::Response& response,
                  const RedirectSettings& redirect) const;
    void ServeFile(const httplib::Request& request, httplib::Response& response, AddressState& state,
                   const std::string& path) const;

    const CdnSettings& settings_;
    const ConfigService& config_;
    const Placeholders& placeholders_;
    const StopSignal& stop_;
    std::map<std::string, std::unique_ptr<AddressState>> addresses_;
};
