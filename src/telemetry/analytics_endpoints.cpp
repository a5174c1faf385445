#include "telemetry/analytics_endpoints.h"

#include <mutex>

#include "telemetry/analytics_config.h"

namespace {

std::mutex& EndpointsLock() {
    static std::mutex lock;
    return lock;
}

AnalyticsEndpoints& EndpointsInUse() {
    static AnalyticsEndpoints endpoints = BuildAnalyticsEndpoints();
    return endpoints;
}

}  // namespace

AnalyticsEndpoints BuildAnalyticsEndpoints() {
    return {kBuildAnalyticsPrimary, kBuildAnalyticsSecondary, kBuildProductWebHost};
}

AnalyticsEndpoints CurrentAnalyticsEndpoints() {
    std::lock_guard lock(EndpointsLock());
    return EndpointsInUse();
}

void SetAnalyticsEndpoints(const AnalyticsEndpoints& endpoints) {
    std::lock_guard lock(EndpointsLock());
    EndpointsInUse() = endpoints;
}

std::string JoinUrl(const std::string& origin, const std::string& path) {
    std::string url = origin;
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url + path;
}
