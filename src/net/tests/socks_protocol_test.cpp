/*
 * Checks the SOCKS4 and SOCKS5 helpers without sockets. Builders return the bytes of each request,
 * or nullopt when a field cannot be encoded. Readers turn a reply into a SocksVerdict, whose step
 * tells the caller to go on, send the password or stop, with a reason text when stopping.
 * Socks5ReplySize tells from the first bytes of a connect reply how long the whole reply is.
 */
#include "net/socks_protocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Builds a byte string from small integers, each cast to char, so values 0 to 255 can be written
// as numbers.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int value : values) {
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// SOCKS5 messages start with version 5. The greeting offers method 0 alone, or 0 and 2 when
// credentials exist. The password request is 1, then each field behind a length byte, which is why
// 256 bytes are refused. A connect request is 5, 1, 0, then either type 1 with four address bytes
// or type 3 with a length byte and the name. The port follows, high byte first: 1, 187 is 443 and
// 0x1f, 0x90 is 8080.
TEST(SocksProtocolTest, RequestsAreTheBytesTheProxyExpects) {
    struct Case {
        const char* name;
        std::optional<std::string> made;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"greeting without credentials", Socks5Greeting(false), Bytes({5, 1, 0})},
        {"greeting with credentials", Socks5Greeting(true), Bytes({5, 2, 0, 2})},
        {"user name and password", Socks5PasswordRequest("kiv", "pw"),
         Bytes({1, 3, 'k', 'i', 'v', 2, 'p', 'w'})},
        {"empty password", Socks5PasswordRequest("u", ""), Bytes({1, 1, 'u', 0})},
        {"password of 256 bytes", Socks5PasswordRequest("u", std::string(256, 'p')), std::nullopt},
        {"connect by address", Socks5ConnectRequest("10.1.2.3", 443),
         Bytes({5, 1, 0, 1, 10, 1, 2, 3, 1, 187})},
        {"connect by name", Socks5ConnectRequest("cdn.kiv", 8080),
         Bytes({5, 1, 0, 3, 7, 'c', 'd', 'n', '.', 'k', 'i', 'v', 0x1f, 0x90})},
        {"a name of 255 bytes", Socks5ConnectRequest(std::string(255, 'a'), 80),
         Bytes({5, 1, 0, 3, 255}) + std::string(255, 'a') + Bytes({0, 80})},
        {"a name of 256 bytes", Socks5ConnectRequest(std::string(256, 'a'), 80), std::nullopt},
        {"no name", Socks5ConnectRequest("", 80), std::nullopt},
        {"socks4 by address", Socks4ConnectRequest("127.0.0.1", 80, ""),
         Bytes({4, 1, 0, 80, 127, 0, 0, 1, 0})},
        {"socks4 with a user id", Socks4ConnectRequest("1.2.3.4", 1080, "me"),
         Bytes({4, 1, 4, 56, 1, 2, 3, 4, 'm', 'e', 0})},
        {"socks4a by name", Socks4ConnectRequest("a.kiv", 443, "me"),
         Bytes({4, 1, 1, 187, 0, 0, 0, 1, 'm', 'e', 0, 'a', '.', 'k', 'i', 'v', 0})},
        {"socks4a, a zero byte in the name", Socks4ConnectRequest(std::string("a\0b", 3), 443, ""),
         std::nullopt},
        {"socks4, a zero byte in the user id", Socks4ConnectRequest("1.2.3.4", 443, std::string("a\0", 2)),
         std::nullopt},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(test.made, test.expected) << test.name;
    }
}

// ReadSocks5Choice's second argument tells whether credentials are at hand, and the reason for a
// refusal with 0xff depends on it. Method 1, which was not offered, fails with its number, and the
// bytes "HT" are not read as SOCKS5. The password status is accepted on a second byte of 0, with 1
// or 5 first. Connect reply codes 1 to 8 each have their own text with the code in brackets, and 9
// is unknown. SOCKS4 grants on 90, names 91 to 93, and fails a reply that starts with 5.
TEST(SocksProtocolTest, EachReplyIsReadAsTheStepItAllows) {
    struct Case {
        const char* name;
        SocksVerdict verdict;
        SocksStep step;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"no authentication chosen", ReadSocks5Choice(Bytes({5, 0}), true), SocksStep::kGoOn, ""},
        {"password chosen", ReadSocks5Choice(Bytes({5, 2}), true), SocksStep::kSendPassword, ""},
        {"password asked, none given", ReadSocks5Choice(Bytes({5, 2}), false), SocksStep::kCredentialsRefused,
         "it asks for a user name and password, none given"},
        {"nothing acceptable without credentials", ReadSocks5Choice(Bytes({5, 0xff}), false),
         SocksStep::kCredentialsRefused, "it accepts no client without authentication"},
        {"nothing acceptable with credentials", ReadSocks5Choice(Bytes({5, 0xff}), true),
         SocksStep::kCredentialsRefused, "it accepts neither no authentication nor a password"},
        {"a method not offered", ReadSocks5Choice(Bytes({5, 1}), true), SocksStep::kFailed,
         "it chose a method that was not offered (1)"},
        {"an HTTP proxy's first bytes", ReadSocks5Choice("HT", false), SocksStep::kFailed,
         "it does not answer as a SOCKS5 proxy"},
        {"password accepted", ReadSocks5PasswordStatus(Bytes({1, 0})), SocksStep::kGoOn, ""},
        {"password accepted, version 5 in the answer", ReadSocks5PasswordStatus(Bytes({5, 0})),
         SocksStep::kGoOn, ""},
        {"password refused", ReadSocks5PasswordStatus(Bytes({1, 1})), SocksStep::kCredentialsRefused,
         "socks5 status 1"},
        {"connected, bound to an address", ReadSocks5ConnectReply(Bytes({5, 0, 0, 1, 1, 2, 3, 4, 0, 80})),
         SocksStep::kGoOn, ""},
        {"connected, bound to a name", ReadSocks5ConnectReply(Bytes({5, 0, 0, 3, 1, 'a', 0, 80})),
         SocksStep::kGoOn, ""},
        {"general failure", ReadSocks5ConnectReply(Bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0})), SocksStep::kFailed,
         "general failure (1)"},
        {"not allowed", ReadSocks5ConnectReply(Bytes({5, 2, 0, 1, 0, 0, 0, 0, 0, 0})), SocksStep::kFailed,
         "connection not allowed by its rules (2)"},
        {"network unreachable", ReadSocks5ConnectReply(Bytes({5, 3, 0, 1, 0, 0, 0, 0, 0, 0})),
         SocksStep::kFailed, "network unreachable (3)"},
        {"host unreachable", ReadSocks5ConnectReply(Bytes({5, 4, 0, 1, 0, 0, 0, 0, 0, 0})),
         SocksStep::kFailed, "host unreachable (4)"},
        {"refused", ReadSocks5ConnectReply(Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})), SocksStep::kFailed,
         "connection refused (5)"},
        {"TTL expired", ReadSocks5ConnectReply(Bytes({5, 6, 0, 1, 0, 0, 0, 0, 0, 0})), SocksStep::kFailed,
         "TTL expired (6)"},
        {"command", ReadSocks5ConnectReply(Bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0})), SocksStep::kFailed,
         "command not supported (7)"},
        {"address type", ReadSocks5ConnectReply(Bytes({5, 8, 0, 1, 0, 0, 0, 0, 0, 0})), SocksStep::kFailed,
         "address type not supported (8)"},
        {"unassigned", ReadSocks5ConnectReply(Bytes({5, 9, 0, 1, 0, 0, 0, 0, 0, 0})), SocksStep::kFailed,
         "unknown reply (9)"},
        {"an unknown address type", ReadSocks5ConnectReply(Bytes({5, 0, 0, 9, 0})), SocksStep::kFailed,
         "its reply is not a SOCKS5 reply"},
        {"socks4 granted", ReadSocks4Reply(Bytes({0, 90, 0, 0, 0, 0, 0, 0})), SocksStep::kGoOn, ""},
        {"socks4 rejected", ReadSocks4Reply(Bytes({0, 91, 0, 0, 0, 0, 0, 0})), SocksStep::kFailed,
         "request rejected or failed (91)"},
        {"socks4 identd", ReadSocks4Reply(Bytes({0, 92, 0, 0, 0, 0, 0, 0})), SocksStep::kFailed,
         "it cannot reach the client's identd (92)"},
        {"socks4 user id", ReadSocks4Reply(Bytes({0, 93, 0, 0, 0, 0, 0, 0})), SocksStep::kFailed,
         "identd does not confirm the user id (93)"},
        {"socks4, a SOCKS5 answer", ReadSocks4Reply(Bytes({5, 0, 0, 1, 0, 0, 0, 0})), SocksStep::kFailed,
         "it does not answer as a SOCKS4 proxy"},
    };
    // Both step and reason are compared, so reason must be empty when the step is kGoOn or
    // kSendPassword.
    for (const Case& test : cases) {
        EXPECT_EQ(test.verdict.step, test.step) << test.name;
        EXPECT_EQ(test.verdict.reason, test.reason) << test.name;
    }
}

// The size is 4 header bytes, the address and 2 port bytes. Type 1 has 4 address bytes (10 in
// all), type 3 has a length byte plus that many bytes, here 9 (16), and type 4 has 16 (22). An
// unknown type, or fewer than five bytes, gives 0.
TEST(SocksProtocolTest, TheReplysSizeFollowsItsAddressType) {
    EXPECT_EQ(Socks5ReplySize(Bytes({5, 0, 0, 1, 9})), 10u);
    EXPECT_EQ(Socks5ReplySize(Bytes({5, 0, 0, 3, 9})), 16u);
    EXPECT_EQ(Socks5ReplySize(Bytes({5, 0, 0, 4, 9})), 22u);
    EXPECT_EQ(Socks5ReplySize(Bytes({5, 0, 0, 2, 9})), 0u);
    EXPECT_EQ(Socks5ReplySize(Bytes({5, 0, 0, 1})), 0u);
}

}  // namespace
