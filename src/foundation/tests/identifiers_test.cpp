/*
 * Tests the identifier helpers. NewUuidText gives lower-case version-4 UUID text that varies in
 * every random place and stays distinct across threads. NewClientSignText wraps one such UUID in
 * braces with a trailing G. LocalTimeStamp gives the current local time as 14 digits.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/identifiers.h"

namespace {

bool IsWellFormedUuid(const std::string& text) {
    // Place 14 holds the version digit 4 and place 19 the variant, one of 8, 9, a or b; dashes
    // stand at 8, 13, 18 and 23, with lower-case hex elsewhere.
    if (text.size() != 36 || text[14] != '4' || std::string("89ab").find(text[19]) == std::string::npos) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

TEST(IdentifiersTest, UuidsAreWellFormedAndVary) {
    std::set<std::string> seen;
    std::set<char> variants;
    std::vector<std::set<char>> digitsAt(36);
    for (int i = 0; i < 2000; ++i) {
        const std::string uuid = NewUuidText();
        ASSERT_TRUE(IsWellFormedUuid(uuid)) << uuid;
        seen.insert(uuid);
        for (std::size_t k = 0; k < uuid.size(); ++k) {
            digitsAt[k].insert(uuid[k]);
        }
    }
    EXPECT_EQ(seen.size(), 2000u);
    // Every random place takes every value it may: a stuck nibble or a wrong byte layout shows here.
    for (std::size_t k = 0; k < 36; ++k) {
        // Fixed places take one value, the variant place four, the rest sixteen; with 2000 samples
        // a hex place misses a given value with chance (15/16)^2000, about e^-129.
        const std::size_t expected = (k == 8 || k == 13 || k == 18 || k == 23 || k == 14) ? 1
                                     : k == 19                                            ? 4
                                                                                          : 16;
        EXPECT_EQ(digitsAt[k].size(), expected) << "position " << k;
    }
}

TEST(IdentifiersTest, UuidsFromManyThreadsAreDistinct) {
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::vector<std::string>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes only its own vector, so no lock is needed, and join comes before any
        // read.
        threads.emplace_back([&results, t] {
            for (int i = 0; i < kEach; ++i) {
                results[t].push_back(NewUuidText());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<std::string> seen;
    for (const auto& list : results) {
        seen.insert(list.begin(), list.end());
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(IdentifiersTest, ClientSignWrapsAUuid) {
    const std::u16string sign = NewClientSignText();
    // 39 characters: the brace, the 36 characters of the UUID, then G and the closing brace.
    ASSERT_EQ(sign.size(), 39u);
    EXPECT_EQ(sign.front(), u'{');
    EXPECT_EQ(sign.substr(37), u"G}");
    EXPECT_TRUE(IsWellFormedUuid(std::string(sign.begin() + 1, sign.begin() + 37)));
}

std::string StampOf(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local));
}

TEST(IdentifiersTest, LocalTimeStampIsTheCurrentLocalTime) {
    const std::string before = StampOf(std::time(nullptr));
    const std::u16string stamp = LocalTimeStamp();
    const std::string after = StampOf(std::time(nullptr));
    ASSERT_EQ(stamp.size(), 14u);
    const std::string narrow(stamp.begin(), stamp.end());
    EXPECT_EQ(narrow.find_first_not_of("0123456789"), std::string::npos);
    // Fixed-width digit strings compare in time order, and reading the clock before and after the
    // call allows for a second turning over during it.
    EXPECT_LE(before, narrow);
    EXPECT_LE(narrow, after);
}

}  // namespace
