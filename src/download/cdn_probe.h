// The size probe of one CDN address: a HEAD request for the package, sent to that address while it
// names the real host (Host header, and for https the certificate's name), answered with the
// Content-Length of a 2xx response.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// How long one probe may take, by phase. The defaults are the installer's: milliseconds, so an address
// that does not answer at once costs next to nothing.
struct CdnProbeTimeouts {
    std::chrono::milliseconds resolve{10};
    std::chrono::milliseconds connect{6};
    std::chrono::milliseconds send{6};
    std::chrono::milliseconds receive{10};
};

struct CdnProbeTarget {
    std::string scheme;  // "http" or "https"
    std::string host;    // the name the URL gives
    std::uint16_t port = 0;
    std::string pathAndQuery;
    // Dotted IPv4 text to send the request to, directly; empty: the host by its name, through the proxy
    // that the process's proxy decision names for it (then with the curl requests' 5-second bound).
    std::string address;
};

// The size that address reports; 0 when it does not answer in time, answers no 2xx, or names no length.
// Every failure is logged with the address.
std::int64_t ProbeCdnAddress(const CdnProbeTarget& target, const CdnProbeTimeouts& timeouts);
