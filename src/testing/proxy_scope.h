// The process's proxy decision set from proxy variables for one test, and direct connections again
// when it ends.
#pragma once

#include <map>
#include <string>

#include "net/proxy_settings.h"

class ScopedProcessProxy {
  public:
    explicit ScopedProcessProxy(const std::map<std::string, std::string>& variables) {
        SetProcessProxy(ProxySettings::FromVariables(variables));
    }
    ~ScopedProcessProxy() { SetProcessProxy(ProxySettings()); }
    ScopedProcessProxy(const ScopedProcessProxy&) = delete;
    ScopedProcessProxy& operator=(const ScopedProcessProxy&) = delete;
};
