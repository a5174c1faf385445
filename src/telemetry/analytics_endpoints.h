// Where the installer's analytics go: the two collectors and the product-web service. The build names
// them; tests point them at their own emulator.
#pragma once

#include <string>

struct AnalyticsEndpoints {
    // Origins without a trailing '/', e.g. "http://127.0.0.1:18106".
    std::string collectorPrimary;
    std::string collectorSecondary;
    // Base URL of the product-web service (a trailing '/' is allowed).
    std::string productWeb;
};

// The build's endpoints.
AnalyticsEndpoints BuildAnalyticsEndpoints();
// The endpoints in use: the build's until SetAnalyticsEndpoints. Safe from any thread.
AnalyticsEndpoints CurrentAnalyticsEndpoints();
void SetAnalyticsEndpoints(const AnalyticsEndpoints& endpoints);

// origin (without its trailing '/') + path.
std::string JoinUrl(const std::string& origin, const std::string& path);
