// One emulator run: every service of the scenario on its listeners, all requests recorded.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "analytics_service.h"
#include "cdn_service.h"
#include "config_service.h"
#include "httpdns_service.h"
#include "listener.h"
#include "placeholders.h"
#include "report_receivers.h"
#include "request_log.h"
#include "scenario.h"
#include "service_api.h"
#include "stop_signal.h"

class Emulator {
  public:
    explicit Emulator(Scenario scenario);
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Binds every address, then serves them all. False with the reason when any of them cannot be had;
    // nothing is left listening then.
    bool Start(std::string& error);
    // Ends delays and stalls at once, closes every listener and joins every thread.
    void Stop();

    // {"ready":true,"pid":..,"config_server":{..},"analytics":[..],...}: the bound ports and base URLs.
    std::string ReadyReport() const;

  private:
    bool CheckFolders(std::string& error) const;
    bool BindCdn(std::string& error);
    std::vector<Listener*> AllListeners();

    Scenario scenario_;
    StopSignal stop_;
    RequestLog log_;
    Placeholders placeholders_;
    ConfigService config_;
    ReportReceivers receivers_;
    AnalyticsService analytics_;
    ServiceApi serviceApi_;
    HttpDnsService httpDns_;
    CdnService cdn_;
    std::unique_ptr<Listener> main_;
    // Holds the refusing port of a banner that cannot be reached; null otherwise.
    std::unique_ptr<Listener> bannerHost_;
    std::vector<std::unique_ptr<Listener>> analyticsHosts_;
    std::vector<std::unique_ptr<Listener>> serviceApiHosts_;
    std::vector<std::unique_ptr<Listener>> httpDnsHosts_;
    std::vector<std::unique_ptr<Listener>> cdnHosts_;
};
