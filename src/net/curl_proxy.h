// The process's proxy decision applied to a libcurl handle, so that the libcurl requests and the
// download connections always take the same way out. libcurl's own reading of the environment is never
// used: under sudo or pkexec the environment is root's, not the user's.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

#include "net/proxy_settings.h"

// Sets the handle's proxy for a request to url: the proxy with its credentials, or none at all (a
// direct connection); proxy receives the one used. False (and a log line
// naming the variable, what names the request) when the decision names a proxy that cannot be used:
// the request must then fail rather than go out directly.
// routeHost, when not empty, is the host name a request to an address is made for (ForUrl).
bool ApplyCurlProxy(CURL* curl, std::string_view url, std::optional<ProxyServer>& proxy, const char* what,
                    std::string_view routeHost = {});

// After a transfer through proxy: one log line naming the proxy when the transfer failed (code) or the
// proxy refused the credentials (407, or 401 to a CONNECT or to a plain http request; a SOCKS proxy's
// refusal of its user name and password). True when it refused them: what came back is no answer of
// the origin's.
bool LogCurlProxyOutcome(CURL* curl, const std::optional<ProxyServer>& proxy, int code, const char* what);
