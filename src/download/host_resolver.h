// The download host's addresses: resolved once per process (system resolver, else the HTTPDNS service),
// probed so that only the addresses that serve the package at its common size stay, and handed out to
// the connections least-used first.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "download/cdn_probe.h"

// The system's host lookup: the IPv4 addresses (network byte order) in the resolver's order; empty when
// the name is unknown.
using SystemHostLookup = std::function<std::vector<std::uint32_t>(const std::string& host)>;
std::vector<std::uint32_t> LookUpHostWithSystem(const std::string& host);

struct HostResolverConfig {
    // Origins of the HTTPDNS service ("https://host[:port]"); the secondary is asked when the primary
    // gives no answer. An empty origin is not asked.
    std::u16string httpDnsPrimary;
    std::u16string httpDnsSecondary;
    // The service's credentials in their stored form (foundation/stored_credential.h).
    std::string accountId;
    std::string secretKey;
    std::string accessKey;
    // Empty: LookUpHostWithSystem.
    SystemHostLookup systemLookup;
    CdnProbeTimeouts cdnProbe;

    // The build's configuration (KIV_HTTPDNS_* cache variables).
    static HostResolverConfig FromBuild();
};

// The parts of a package URL that the resolver needs; only http and https URLs have them.
struct CrackedUrl {
    std::u16string scheme;  // "http" or "https"
    std::u16string host;    // lower case
    std::uint16_t port = 0;
    std::u16string path;   // without the query; starts with '/'
    std::u16string query;  // from '?' on; may be empty
};

class HostResolver {
  public:
    // Probing stops once this many addresses agree on a size: enough connections for a package.
    static constexpr int kAgreeingAddresses = 6;

    explicit HostResolver(HostResolverConfig config = HostResolverConfig::FromBuild());
    HostResolver(const HostResolver&) = delete;
    HostResolver& operator=(const HostResolver&) = delete;

    // The process's resolver, made from the build's configuration on first use and never destroyed, so
    // that connections still running at exit never meet a dead table.
    static HostResolver& Instance();

    // Asks the HTTPDNS service (primary, then secondary) with a signed query. The answer's texts in the
    // service's order; true when there is at least one.
    bool QueryHttpDns(const std::string& host, std::vector<std::string>& addresses) const;
    // System resolver first, HTTPDNS when it knows nothing; true when the host has addresses afterwards.
    bool QueryHost(std::u16string_view host);
    // Scheme, host, port, path and query of an http or https URL.
    static bool CrackUrl(std::u16string_view url, CrackedUrl& parts);

    bool HasHostIps(std::u16string_view url);
    // Resolves the URL's host and keeps only the addresses that report the most common size for the
    // package (a HEAD each). True when the host has at least one address afterwards. Holds the table for
    // its whole run: connections that need addresses wait for the probe's result.
    bool InitHost(std::u16string_view url);
    // The host's least-used address (the lowest of equals), counted as used; 0 when it has none.
    std::uint32_t AcquireIp(std::u16string_view host);
    // Counts one use of the address less (never below 0); nothing for an unknown host or address.
    void ReleaseIp(std::u16string_view host, std::uint32_t address);
    // The URL's host (narrow) and its addresses as dotted texts joined with ','; true when there is one.
    bool GetHostIps(std::u16string_view url, std::string& host, std::string& addresses);

    // The size that most of the system-resolved addresses of the URL's host report (no HTTPDNS, no
    // shared state); 0 when none answers.
    std::int64_t GetCdnFileSize(std::u16string_view url) const;
    bool CheckCdnFileSize(std::u16string_view url, std::int64_t expected) const;

    // A copy of the host's addresses and their use counts (for the tests and the logs).
    std::map<std::uint32_t, int> HostTable(std::u16string_view host) const;

  private:
    using AddressCounts = std::map<std::uint32_t, int>;
    bool QueryHostLocked(const std::u16string& host);
    std::vector<std::uint32_t> SystemLookup(const std::string& host) const;

    HostResolverConfig config_;
    mutable std::mutex lock_;  // guards hosts_
    std::map<std::u16string, AddressCounts> hosts_;
};

// The group choice of the probes: from the sizes (ascending) and how many addresses reported each, the
// size with the most addresses, the smaller of equals; a group without addresses never beats one with.
// Each new best is logged, in the words of InitHost or (cdnProbe) of GetCdnFileSize. 0 without groups.
using SizeGroups = std::map<std::int64_t, std::vector<std::uint32_t>>;
std::int64_t ChooseCommonSize(const SizeGroups& groups, bool cdnProbe);
