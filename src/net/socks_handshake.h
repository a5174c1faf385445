// Opens the tunnel of a SOCKS proxy (SOCKS4, SOCKS4a, SOCKS5 with or without a user name and password)
// on a connection made to the proxy, for the connections that make their own sockets: the download's
// and the simple client's. libcurl does it for its requests itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "net/proxy_settings.h"

// The connection to the proxy, as the socket classes offer it: Send hands over a whole block within the
// socket's bound; Receive returns the count received, 0 when the peer closed, -1 on failure or time-out.
struct SocksTransport {
    std::function<bool(const char* data, int length)> send;
    std::function<int(char* buffer, int size)> receive;
};

enum class SocksOutcome {
    kConnected,           // the bytes from now on are the origin's
    kCredentialsRefused,  // asking again cannot help
    kFailed,
};

// Asks proxy for a tunnel to host:port: by name to a SOCKS4a or SOCKS5h proxy, by an IPv4 address looked
// up here to a SOCKS4 or SOCKS5 one. Every exchange ends by deadline (besides the socket's own bounds).
// Reads no byte past the proxy's reply. A failure is logged as one line that begins with what and names
// the proxy.
SocksOutcome OpenSocksTunnel(const SocksTransport& transport, const ProxyServer& proxy, std::string_view host,
                             std::uint16_t port, std::chrono::steady_clock::time_point deadline,
                             const char* what);
