// The stored form of the HTTPDNS credentials, as the build writes it and the resolver reads it.
#include <gtest/gtest.h>

#include <string>

#include "download/httpdns_config.h"
#include "download/httpdns_credentials.h"
#include "download/tests/stored_test_credential.h"
#include "foundation/base64.h"

namespace {

TEST(HttpDnsCredentials, BuildAndRuntimeAgreeOnTheForm) {
    EXPECT_EQ(RevealCredential(kTestCredentialStored), kTestCredential);
    EXPECT_EQ(RevealCredential(kTestShortCredentialStored), "ab");
    // The stored text is not the plain base64: the filler sits inside it.
    EXPECT_NE(std::string(kTestCredentialStored).find(Base64Encode(kTestCredential).substr(0, 6)),
              std::string::npos);
    EXPECT_EQ(std::string(kTestCredentialStored).find(Base64Encode(kTestCredential)), std::string::npos);
}

TEST(HttpDnsCredentials, RoundTripsAndRejectsWhatCannotHoldTheFiller) {
    for (const std::string plain : {"", "a", "139624107", "kivDemoAccessKey-0000-1111-2222-3333"}) {
        SCOPED_TRACE(plain);
        const std::string stored = ProtectCredential(plain, "Zq9Xw");
        EXPECT_EQ(stored.size(), Base64Encode(plain).size() + kCredentialFillerLength);
        EXPECT_EQ(RevealCredential(stored), plain);
    }
    EXPECT_EQ(RevealCredential("abcd"), "");
}

TEST(HttpDnsCredentials, TheBuildCarriesNoPlainText) {
    for (const char* stored : {kBuildHttpDnsAccountId, kBuildHttpDnsSecretKey, kBuildHttpDnsAccessKey}) {
        const std::string plain = RevealCredential(stored);
        EXPECT_FALSE(plain.empty());
        EXPECT_EQ(std::string(stored).find(plain), std::string::npos);
    }
}

}  // namespace
