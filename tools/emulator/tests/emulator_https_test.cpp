// HTTPDNS over https with a throwaway authority, and its signature check.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "emulator/harness.h"
#include "emulator/test_certificates.h"
#include "foundation/sha256.h"
#include "test_client.h"
#include "testing/temp_dir.h"

namespace {

const std::string kAccount = "100200300";
const std::string kSecret = "s3cr3t-s3cr3t-s3cr3t-s3cr3t-s3cr3t-s3cr3t-s3cr3";
const std::string kAccess = "acc3ss-acc3ss-acc3ss-acc3ss-acc3ss0";

std::string Query(const std::string& host, const std::string& stamp, const std::string& key,
                  const std::string& account = kAccount) {
    return "/resolve?type=1&short=1&uid=" + account + "&ak=" + kAccess + "&name=" + host + "&ts=" + stamp +
           "&key=" + key;
}

std::string Signed(const std::string& host, const std::string& stamp = std::to_string(std::time(nullptr))) {
    return Query(host, stamp, Sha256Hex(kAccount + kSecret + stamp + host + kAccess));
}

class HttpDnsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(MakeTestCertificates(folder_.path(), certificates_, &error)) << error;
        emulator_ = ServicesEmulator::Start(R"({
            "tls": {"cert": ")" + certificates_.certFile +
                                                R"(", "key": ")" + certificates_.keyFile + R"("},
            "httpdns": {
                "hosts": [{"tls": true}, {"address": "127.0.0.1"}],
                "account_id": ")" + kAccount + R"(", "secret_key": ")" +
                                                kSecret + R"(", "access_key": ")" + kAccess + R"(",
                "max_age_seconds": 600,
                "records": {"dl.velmora.test": ["127.0.0.2", "127.0.0.3"]}
            }})",
                                            &error);
        ASSERT_TRUE(emulator_) << error;
    }

    HttpAnswer Resolve(std::size_t host, const std::string& query) const {
        return Fetch(
            HttpCall(emulator_->HttpDnsHosts().at(host).url + query).TrustOnly(certificates_.caFile));
    }

    TempDir folder_;
    TestCertificates certificates_;
    std::unique_ptr<ServicesEmulator> emulator_;
};

TEST_F(HttpDnsTest, AnswersSignedQueriesOverVerifiedHttps) {
    const auto& hosts = emulator_->HttpDnsHosts();
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0].url.substr(0, 8), "https://");
    EXPECT_EQ(hosts[1].url.substr(0, 7), "http://");

    for (std::size_t host : {0u, 1u}) {
        const HttpAnswer answer = Resolve(host, Signed("dl.velmora.test"));
        EXPECT_EQ(answer.result, CURLE_OK) << host;
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, R"(["127.0.0.2","127.0.0.3"])");
    }
    EXPECT_EQ(Resolve(0, Signed("unknown.velmora.test")).body, "[]");

    const HttpAnswer unverified = Fetch(HttpCall(hosts[0].url + Signed("dl.velmora.test")));
    EXPECT_EQ(unverified.result, CURLE_PEER_FAILED_VERIFICATION)
        << "the certificate is the throwaway authority's";

    const auto records = emulator_->WaitForRequests("httpdns", 3);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].Query("name"), "dl.velmora.test");
    EXPECT_EQ(records[2].note, "no record for unknown.velmora.test");
}

TEST_F(HttpDnsTest, RefusesQueriesThatAreNotProperlySigned) {
    const std::string now = std::to_string(std::time(nullptr));
    const std::string old = std::to_string(std::time(nullptr) - 3600);
    const std::string goodKey = Sha256Hex(kAccount + kSecret + now + "dl.velmora.test" + kAccess);
    struct Case {
        std::string query;
        long status;
        std::string code;
    };
    const Case cases[] = {
        {Query("dl.velmora.test", now, goodKey), 200, ""},
        {Query("dl.velmora.test", now, Sha256Hex(kAccount + "wrong" + now + "dl.velmora.test" + kAccess)),
         403, "SignatureMismatch"},
        {Query("other.velmora.test", now, goodKey), 403, "SignatureMismatch"},
        {Query("dl.velmora.test", now, goodKey, "999"), 403, "InvalidAccount"},
        {Signed("dl.velmora.test", old), 403, "RequestExpired"},
        {"/resolve?type=1&short=1&name=dl.velmora.test", 400, "MissingArgument"},
    };
    for (const Case& c : cases) {
        const HttpAnswer answer = Resolve(0, c.query);
        EXPECT_EQ(answer.status, c.status) << c.query;
        if (!c.code.empty()) {
            EXPECT_NE(answer.body.find(R"("code":")" + c.code + "\""), std::string::npos) << answer.body;
        }
    }
    std::string longForm = Signed("dl.velmora.test");
    longForm.replace(longForm.find("&short=1"), 8, "");
    EXPECT_EQ(Resolve(1, longForm).body,
              R"({"host":"dl.velmora.test","ips":["127.0.0.2","127.0.0.3"],"ttl":300})");
}

}  // namespace
