// The stored form of credentials, as the build writes it and the clients read it.
#include <gtest/gtest.h>

#include <string>

#include "foundation/base64.h"
#include "foundation/stored_credential.h"
#include "foundation/tests/stored_test_credential.h"

namespace {

TEST(StoredCredential, BuildAndRuntimeAgreeOnTheForm) {
    EXPECT_EQ(RevealCredential(kTestCredentialStored), kTestCredential);
    EXPECT_EQ(RevealCredential(kTestShortCredentialStored), "ab");
    // The stored text is not the plain base64: the filler sits inside it.
    EXPECT_NE(std::string(kTestCredentialStored).find(Base64Encode(kTestCredential).substr(0, 6)),
              std::string::npos);
    EXPECT_EQ(std::string(kTestCredentialStored).find(Base64Encode(kTestCredential)), std::string::npos);
}

TEST(StoredCredential, RoundTripsAndRejectsWhatCannotHoldTheFiller) {
    for (const std::string plain : {"", "a", "139624107", "kivDemoAccessKey-0000-1111-2222-3333"}) {
        SCOPED_TRACE(plain);
        const std::string stored = ProtectCredential(plain, "Zq9Xw");
        EXPECT_EQ(stored.size(), Base64Encode(plain).size() + kCredentialFillerLength);
        EXPECT_EQ(RevealCredential(stored), plain);
    }
    EXPECT_EQ(RevealCredential("abcd"), "");
}

}  // namespace
