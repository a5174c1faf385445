#include <gtest/gtest.h>

#include "platform/system_queries.h"

namespace {

TEST(TextFunctionsTest, CompareWithoutCase) {
    EXPECT_TRUE(EqualsIgnoreCase(u"%LocalAppData%", u"%localappdata%"));
    EXPECT_TRUE(EqualsIgnoreCase(u"Città", u"CITTÀ"));
    EXPECT_FALSE(EqualsIgnoreCase(u"abc", u"abcd"));
}

}  // namespace
