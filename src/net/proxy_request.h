// What a connection sends to an HTTP proxy on top of what it sends to the origin: the absolute form of a
// plain http request, the CONNECT request of a tunnel, and the proxy's credentials.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/proxy_settings.h"

// request, as it would go to the origin ("METHOD /path HTTP/1.x\r\n..."), as it goes to the proxy: the
// path after origin ("http://host[:port]"), and "Proxy-Authorization" after the request line when the
// proxy has credentials. Every other byte stays as it is. The request unchanged when it has no request
// line.
std::string ProxyRequestForm(std::string_view request, std::string_view origin, const ProxyServer& proxy);

// "CONNECT host:port HTTP/1.1" with its Host line and the proxy's credentials.
std::string ProxyConnectRequest(std::string_view host, std::uint16_t port, const ProxyServer& proxy);
