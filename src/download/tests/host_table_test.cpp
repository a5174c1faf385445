// The resolver's address table and its choices, with a system lookup of the test's own: no network.
#include <gtest/gtest.h>

#include <string>

#include "download/host_resolver.h"
#include "download/tests/engine_test_support.h"

namespace {

// The returned config answers systemLookup from the map and turns each text into an address with
// Address. Unknown names get an empty list. No HTTPDNS service is set.
HostResolverConfig LookupOnly(std::map<std::string, std::vector<std::string>> names) {
    HostResolverConfig config;
    // The map is captured by value so that the lookup still works after LookupOnly returns.
    config.systemLookup = [names](const std::string& host) {
        std::vector<std::uint32_t> addresses;
        const auto found = names.find(host);
        if (found != names.end()) {
            for (const auto& text : found->second) {
                addresses.push_back(Address(text));
            }
        }
        return addresses;
    };
    return config;
}

TEST(HostTable, HandsOutTheLeastUsedAddressFirst) {
    EngineTestLog log;
    HostResolver resolver(LookupOnly({{"cdn.kiv.invalid", {"10.0.0.7", "10.0.0.5"}}}));
    // Until QueryHost fills the table, AcquireIp returns 0.
    EXPECT_EQ(resolver.AcquireIp(u"cdn.kiv.invalid"), 0u);
    ASSERT_TRUE(resolver.QueryHost(u"CDN.kiv.invalid"));
    EXPECT_TRUE(log.Contains("query host=[cdn.kiv.invalid], ip count=[2].\n"));

    const std::uint32_t first = Address("10.0.0.5");
    const std::uint32_t second = Address("10.0.0.7");
    // Trace: both addresses start at 0 and the lower one, .5, comes out first (.5=1). Then .7=1,
    // then .5=2. Releasing .7 brings it to 0, so it is handed out again (.7=1).
    resolver.ReleaseIp(u"cdn.kiv.invalid", first);  // never acquired: stays at 0
    EXPECT_EQ(resolver.AcquireIp(u"cdn.kiv.invalid"), first);
    EXPECT_EQ(resolver.AcquireIp(u"Cdn.Kiv.Invalid"), second);
    EXPECT_EQ(resolver.AcquireIp(u"cdn.kiv.invalid"), first);
    resolver.ReleaseIp(u"cdn.kiv.invalid", second);
    EXPECT_EQ(resolver.AcquireIp(u"cdn.kiv.invalid"), second);
    // Three releases against two acquisitions leave .5 at 0, not below it.
    resolver.ReleaseIp(u"cdn.kiv.invalid", first);
    resolver.ReleaseIp(u"cdn.kiv.invalid", first);
    resolver.ReleaseIp(u"cdn.kiv.invalid", first);
    const auto table = resolver.HostTable(u"cdn.kiv.invalid");
    EXPECT_EQ(table.at(first), 0);
    EXPECT_EQ(table.at(second), 1);
}

TEST(HostTable, ReportsTheAddressesOfAUrlsHost) {
    EngineTestLog log;
    HostResolver resolver(LookupOnly({{"cdn.kiv.invalid", {"10.0.0.9", "10.0.0.2", "10.0.0.9"}}}));
    const std::u16string url = u"https://cdn.kiv.invalid:8443/pkg/setup.exe?sig=1";
    std::string host;
    std::string addresses;
    // Nothing is known before QueryHost, and HasHostIps does not look anything up on demand.
    EXPECT_FALSE(resolver.HasHostIps(url));
    EXPECT_FALSE(resolver.GetHostIps(url, host, addresses));
    ASSERT_TRUE(resolver.QueryHost(u"cdn.kiv.invalid"));
    EXPECT_TRUE(resolver.HasHostIps(url));
    ASSERT_TRUE(resolver.GetHostIps(url, host, addresses));
    EXPECT_EQ(host, "cdn.kiv.invalid");
    EXPECT_EQ(addresses, "10.0.0.2,10.0.0.9");
    // An ftp URL's host is not reported, even though the table knows it.
    EXPECT_FALSE(resolver.HasHostIps(u"ftp://cdn.kiv.invalid/pkg/setup.exe"));
}

TEST(HostTable, AHostNobodyKnowsHasNoAddresses) {
    EngineTestLog log;
    HostResolver resolver(LookupOnly({}));  // and no HTTPDNS service to ask
    EXPECT_FALSE(resolver.QueryHost(u"nowhere.kiv.invalid"));
    EXPECT_TRUE(log.Contains("query httpdns, host=[nowhere.kiv.invalid], ip count=[0].\n"));
    // InitHost fails on an unknown host, on an empty URL and on text with no scheme, and each
    // failure logs its own line.
    EXPECT_FALSE(resolver.InitHost(u"http://nowhere.kiv.invalid/setup.exe"));
    EXPECT_TRUE(log.Contains("query host failed!\n"));
    EXPECT_FALSE(resolver.InitHost(u""));
    EXPECT_TRUE(log.Contains("init host url is empty.\n"));
    EXPECT_FALSE(resolver.InitHost(u"setup.exe"));
    EXPECT_TRUE(log.Contains("parse url failed!\n"));
    EXPECT_EQ(resolver.GetCdnFileSize(u""), 0);
    EXPECT_TRUE(log.Contains("get cdn file size, url is empty.\n"));
}

struct GroupCase {
    const char* name;
    SizeGroups groups;
    std::int64_t chosen;
};

// ChooseCommonSize picks the size that most addresses share. A tie goes to the smaller size, size
// 0 only wins when it is alone, and an empty set gives 0.
TEST(HostTable, ChoosesTheSizeMostAddressesAgreeOn) {
    EngineTestLog log;
    const GroupCase cases[] = {
        {"three against two", {{500, {1, 2, 3}}, {400, {4, 5}}}, 500},
        {"two against two: the smaller", {{700, {1, 2}}, {600, {3, 4}}}, 600},
        {"no answer does not win", {{0, {}}, {900, {7}}}, 900},
        {"only silence", {{0, {}}}, 0},
        {"nothing probed", {}, 0},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(ChooseCommonSize(item.groups, false), item.chosen);
    }
    // This log line comes from the two-against-two case.
    EXPECT_TRUE(log.Contains("ulfs_max=[600], count=[2]\n"));
}

}  // namespace
