// The page texts: how the query is appended, the jump list and the package page.
#include <gtest/gtest.h>

#include "foundation/text_convert.h"
#include "install/web_pages.h"

namespace {

TEST(WebPages, QueryIsAppendedWithTheRightSeparator) {
    const std::u16string query = PageQuery(u"SIGN", u"10734", 1700000000, u"3.2.1.5");
    EXPECT_EQ(query, u"client_sign=SIGN&m_nProductID=10734&installtime=1700000000&product_version=3.2.1.5");
    EXPECT_EQ(WithQuery(u"http://h/p", u"q=1"), u"http://h/p?q=1");
    EXPECT_EQ(WithQuery(u"http://h/p?from=installer", u"q=1"), u"http://h/p?from=installer&q=1");
}

TEST(WebPages, JumpListDropsEmptyEntries) {
    const std::vector<std::u16string> expected = {u"http://a/1", u"http://b/2?x=1"};
    EXPECT_EQ(JumpPages(u"http://a/1;;http://b/2?x=1;"), expected);
    EXPECT_TRUE(JumpPages(u"").empty());
    EXPECT_TRUE(JumpPages(u";;").empty());
}

TEST(WebPages, PackagePageReplacesEveryCbsDown) {
    EXPECT_EQ(PackagePageUrl(u"http://cdn/cbs_down/lumio/cbs_down.run"), u"http://cdn/retry/lumio/retry.run");
    EXPECT_EQ(PackagePageUrl(u"http://cdn/pkg.run"), u"http://cdn/pkg.run");
}

}  // namespace
