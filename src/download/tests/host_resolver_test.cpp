// Host resolution and CDN probing against the services emulator: HTTPDNS over https with the signed
// query, the HEAD probes that keep the addresses agreeing on the package's size, and the size check.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "download/host_resolver.h"
#include "download/httpdns_config.h"
#include "download/tests/engine_test_support.h"
#include "foundation/stored_credential.h"
#include "foundation/text_convert.h"
#include "net/curl_request.h"

namespace {

using HostResolverTest = EngineEmulatorTest;

TEST_F(HostResolverTest, ResolvesTheCdnHostThroughHttpDnsIntoItsAddresses) {
    packages_.Add("pkg/setup.bin", PackageBytes(5000, 1));
    // Start takes three JSON texts: the HTTPDNS services to ask, the records they answer from
    // (this one maps the CDN name to kSixAddresses), and the CDN's own settings.
    auto emulator = Start(R"([{"address":"127.0.0.1","tls":true}])", R"("cdn.kiv.invalid":)" + kSixAddresses,
                          R"({"root":"@ROOT@"})");
    ASSERT_TRUE(emulator);
    // The system resolver knows nothing of the name: only the service can answer.
    HostResolver resolver(EmulatorResolverConfig(*emulator));
    const std::u16string url = PackageUrl(*emulator);

    ASSERT_TRUE(resolver.InitHost(url));
    std::string host;
    std::string addresses;
    ASSERT_TRUE(resolver.GetHostIps(url, host, addresses));
    EXPECT_EQ(host, "cdn.kiv.invalid");
    // All six addresses are kept because every probe reported the same 5000 bytes. They come back
    // comma-joined in ascending order.
    EXPECT_EQ(addresses, "127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5,127.0.0.6,127.0.0.7");
    EXPECT_TRUE(log_.Contains("query httpdns, host=[cdn.kiv.invalid], ip count=[6].\n"));
    EXPECT_TRUE(log_.Contains("ulfs_max=[5000], count=[6]\n"));
    EXPECT_TRUE(log_.Contains("init host, vaild ip count=[6]\n"));

    // The query is signed with the build's credentials (the emulator's demo ones), which the service
    // accepted; the probes named the real host.
    const auto queries = emulator->Requests("httpdns");
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].status, 200);
    EXPECT_EQ(queries[0].version, "HTTP/1.0");
    // The service is asked with type=1 and short=1, and the signed parameters ride along with
    // these.
    EXPECT_EQ(queries[0].Query("type"), "1");
    EXPECT_EQ(queries[0].Query("short"), "1");
    EXPECT_EQ(queries[0].Query("name"), "cdn.kiv.invalid");
    // There is one HEAD probe per resolved address. Each is sent to that address but carries the
    // real name in its Host header.
    const auto probes = emulator->WaitForRequests("cdn", 6);
    ASSERT_EQ(probes.size(), 6u);
    for (const auto& probe : probes) {
        EXPECT_EQ(probe.method, "HEAD");
        EXPECT_EQ(probe.target, "/pkg/setup.bin");
        EXPECT_EQ(probe.Header("Host"), "cdn.kiv.invalid");
    }

    // Resolved and probed once per process.
    ASSERT_TRUE(resolver.InitHost(url));
    EXPECT_EQ(emulator->Requests("httpdns").size(), 1u);
    EXPECT_EQ(emulator->Requests("cdn").size(), 6u);
}

// Here addresses is the JSON list that serves both as the CDN's listen addresses and as the
// HTTPDNS record. perAddress gives single addresses a CDN setting of their own, kept is what
// GetHostIps should report afterwards, and probes is the number of HEAD requests expected.
struct ProbeCase {
    const char* name;
    std::string addresses;  // the CDN's and the HTTPDNS record's
    std::string perAddress;
    std::string path;
    std::string kept;
    std::size_t probes;
};

TEST_F(HostResolverTest, KeepsTheAddressesThatAgreeOnTheSize) {
    packages_.Add("pkg/setup.bin", PackageBytes(3000, 2));
    packages_.Add("old/pkg/setup.bin", PackageBytes(2000, 3));
    const std::string oldRoot = R"({"root":"@ROOT@/old"})";
    const ProbeCase cases[] = {
        {"an address with a wrong size is dropped", kSixAddresses, R"({"127.0.0.4":)" + oldRoot + "}",
         "/pkg/setup.bin", "127.0.0.2,127.0.0.3,127.0.0.5,127.0.0.6,127.0.0.7", 6},
        {"two against two: the smaller size stays", R"(["127.0.0.2","127.0.0.3","127.0.0.4","127.0.0.5"])",
         R"({"127.0.0.2":)" + oldRoot + R"(,"127.0.0.5":)" + oldRoot + "}", "/pkg/setup.bin",
         "127.0.0.2,127.0.0.5", 4},
        {"probing stops once six agree",
         R"(["127.0.0.2","127.0.0.3","127.0.0.4","127.0.0.5","127.0.0.6","127.0.0.7","127.0.0.8"])", "{}",
         "/pkg/setup.bin", "127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5,127.0.0.6,127.0.0.7", 6},
        {"no answer keeps every address", R"(["127.0.0.2","127.0.0.3"])", "{}", "/pkg/missing.bin",
         "127.0.0.2,127.0.0.3", 2},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // Each case gets a fresh emulator and resolver, so no table or probe count carries over
        // from an earlier case.
        auto emulator =
            Start(R"([{"address":"127.0.0.1","tls":true}])", R"("cdn.kiv.invalid":)" + item.addresses,
                  R"({"root":"@ROOT@","addresses":)" + item.addresses + R"(,"per_address":)" +
                      item.perAddress + "}");
        ASSERT_TRUE(emulator);
        HostResolver resolver(EmulatorResolverConfig(*emulator));
        const std::u16string url =
            Utf8ToWide("http://cdn.kiv.invalid:" + std::to_string(emulator->CdnPort()) + item.path);
        ASSERT_TRUE(resolver.InitHost(url));
        std::string host;
        std::string addresses;
        ASSERT_TRUE(resolver.GetHostIps(url, host, addresses));
        EXPECT_EQ(addresses, item.kept);
        EXPECT_EQ(emulator->WaitForRequests("cdn", item.probes).size(), item.probes);
    }
    // The log builds up across every case: .4 is removed in the first case and .8 in the third.
    EXPECT_TRUE(log_.Contains("remove host ip=[127.0.0.4]\n"));
    EXPECT_TRUE(log_.Contains("remove host ip=[127.0.0.8]\n"));
}

// hosts lists the HTTPDNS services, which are asked in order. records maps names to addresses, and
// wrongSecret swaps in a different secret key.
struct QueryCase {
    const char* name;
    std::string hosts;
    std::string records;
    bool wrongSecret;
    std::string expected;  // the host's addresses afterwards, ascending
};

TEST_F(HostResolverTest, AsksTheSecondaryServiceAndRefusesWhatIsNotAnAnswer) {
    const QueryCase cases[] = {
        {"the secondary answers when the primary refuses",
         R"([{"address":"127.0.0.1","tls":true,"refuse":true},{"address":"127.0.0.1","tls":true}])",
         R"("cdn.kiv.invalid":["127.0.0.9","127.0.0.8"])", false, "127.0.0.8,127.0.0.9"},
        {"the secondary answers when the primary answers nothing",
         R"([{"address":"127.0.0.1","tls":true,"fail":{"status":503}},{"address":"127.0.0.1","tls":true}])",
         R"("cdn.kiv.invalid":["127.0.0.9"])", false, "127.0.0.9"},
        {"an unknown name gets an empty list", R"([{"address":"127.0.0.1","tls":true}])",
         R"("other.kiv.invalid":["127.0.0.9"])", false, ""},
        // The refusal's JSON object is read as a list too; none of its pieces is an address.
        {"a query signed with a wrong key gets nothing", R"([{"address":"127.0.0.1","tls":true}])",
         R"("cdn.kiv.invalid":["127.0.0.9"])", true, ""},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        auto emulator = Start(item.hosts, item.records, R"({"root":"@ROOT@"})");
        ASSERT_TRUE(emulator);
        HostResolverConfig config = EmulatorResolverConfig(*emulator);
        if (item.wrongSecret) {
            // The replacement is written in the stored form that the resolver reveals before
            // signing, so the resolver signs with a key the service does not accept.
            config.secretKey = ProtectCredential("not-the-secret", "AbCdE");
        }
        HostResolver resolver(config);
        // QueryHost returns true only when at least one address came back.
        EXPECT_EQ(resolver.QueryHost(u"cdn.kiv.invalid"), !item.expected.empty());
        std::string host;
        std::string addresses;
        // The return value is left unchecked here, so the cases with no addresses are judged by
        // the addresses string alone.
        resolver.GetHostIps(u"http://cdn.kiv.invalid/setup.bin", host, addresses);
        EXPECT_EQ(addresses, item.expected);
    }
}

// GetCdnFileSize measures the size on the system lookup's addresses (.4, .3, .2). .3 serves the
// 1000-byte old package and the other two serve 4096 bytes, so 4096 wins two to one.
TEST_F(HostResolverTest, MeasuresTheCdnSizeOnTheSystemsAddresses) {
    packages_.Add("pkg/setup.bin", PackageBytes(4096, 4));
    packages_.Add("old/pkg/setup.bin", PackageBytes(1000, 5));
    auto emulator = Start(R"([{"address":"127.0.0.1","tls":true}])", R"("cdn.kiv.invalid":["127.0.0.9"])",
                          R"({"root":"@ROOT@","addresses":["127.0.0.2","127.0.0.3","127.0.0.4"],
                              "per_address":{"127.0.0.3":{"root":"@ROOT@/old"}}})");
    ASSERT_TRUE(emulator);
    HostResolver resolver(
        EmulatorResolverConfig(*emulator, {{"cdn.kiv.invalid", {"127.0.0.4", "127.0.0.3", "127.0.0.2"}}}));
    const std::u16string url = PackageUrl(*emulator);
    EXPECT_EQ(resolver.GetCdnFileSize(url), 4096);
    EXPECT_TRUE(resolver.CheckCdnFileSize(url, 4096));
    // CheckCdnFileSize is true only when the expected size equals the one measured: 1000 against
    // 4096 fails and is logged.
    EXPECT_FALSE(resolver.CheckCdnFileSize(url, 1000));
    EXPECT_TRUE(log_.Contains("get cdn file size, content size count=[2]\n"));
    EXPECT_TRUE(log_.Contains("get cdn file size, ulfs_max=[4096], count=[2]\n"));
    EXPECT_TRUE(log_.Contains("Check Cdn FileSize 4096, =? 1000\n"));
    // The system's addresses only: the service is never asked.
    EXPECT_TRUE(emulator->Requests("httpdns").empty());
    for (const auto& probe : emulator->Requests("cdn")) {
        EXPECT_EQ(probe.method, "HEAD");
        EXPECT_EQ(probe.Header("Host"), "cdn.kiv.invalid");
        EXPECT_EQ(probe.Header("Pragma"), "no-cache");
    }
}

// The CDN holds each answer for 3000 ms. Default-constructed CdnProbeTimeouts take the place of
// the emulator configuration's, and this test relies on them ending the probe sooner.
TEST_F(HostResolverTest, TheInstallersProbeTimeOutsEndASlowAddressAtOnce) {
    packages_.Add("pkg/setup.bin", PackageBytes(4096, 6));
    auto emulator = Start(R"([{"address":"127.0.0.1","tls":true}])", R"("cdn.kiv.invalid":["127.0.0.9"])",
                          R"({"root":"@ROOT@","addresses":["127.0.0.2"],"delay_ms":3000})");
    ASSERT_TRUE(emulator);
    HostResolverConfig config = EmulatorResolverConfig(*emulator, {{"cdn.kiv.invalid", {"127.0.0.2"}}});
    config.cdnProbe = CdnProbeTimeouts{};
    HostResolver resolver(config);
    EXPECT_EQ(resolver.GetCdnFileSize(PackageUrl(*emulator)), 0);
    // Whether the bound ends it while connecting or while waiting for the answer depends on the machine.
    EXPECT_TRUE(log_.Contains("ip=[127.0.0.2], err=[28].\n"));
}

TEST_F(HostResolverTest, ProbesAnHttpsCdnUnderItsOwnName) {
    packages_.Add("pkg/setup.bin", PackageBytes(7000, 7));
    auto emulator = Start(R"([{"address":"127.0.0.1","tls":true}])", R"("cdn.kiv.invalid":["127.0.0.9"])",
                          R"({"root":"@ROOT@","tls":true,"addresses":["127.0.0.2","127.0.0.3"]})");
    ASSERT_TRUE(emulator);
    // The certificate names localhost; the addresses under test are others.
    HostResolver resolver(EmulatorResolverConfig(*emulator, {{"localhost", {"127.0.0.2", "127.0.0.3"}}}));
    const std::u16string url = PackageUrl(*emulator, "localhost", "https");
    ASSERT_TRUE(resolver.InitHost(url));
    EXPECT_TRUE(log_.Contains("ulfs_max=[7000], count=[2]\n"));
    EXPECT_EQ(resolver.GetCdnFileSize(url), 7000);

    // A certificate the machine does not trust answers no size.
    SetTrustedCaFile({});
    EXPECT_EQ(resolver.GetCdnFileSize(url), 0);
}

// Each build credential reveals to non-empty plain text, and that plain text appears nowhere in
// its stored form.
TEST(HttpDnsCredentials, TheBuildCarriesNoPlainText) {
    for (const char* stored : {kBuildHttpDnsAccountId, kBuildHttpDnsSecretKey, kBuildHttpDnsAccessKey}) {
        const std::string plain = RevealCredential(stored);
        EXPECT_FALSE(plain.empty());
        EXPECT_EQ(std::string(stored).find(plain), std::string::npos);
    }
}

}  // namespace
