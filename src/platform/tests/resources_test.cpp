#include "platform/resources.h"

#include <gtest/gtest.h>

namespace {

TEST(EmbeddedResourceTest, FindsEachFileByTypeAndId) {
    EXPECT_EQ(FindEmbeddedResource(u"TEXT", 1), "first resource\n");
    EXPECT_EQ(FindEmbeddedResource(u"XML", 106), "<Product/>");
    // The bytes are followed by a zero, so text resources can be read as C strings.
    EXPECT_EQ(FindEmbeddedResource(u"XML", 106).data()[10], '\0');
}

TEST(EmbeddedResourceTest, MissingResourcesAreEmpty) {
    for (const auto& missing : {FindEmbeddedResource(u"XML", 1), FindEmbeddedResource(u"TEXT", 106),
                                FindEmbeddedResource(u"XM", 106), FindEmbeddedResource(u"", 0)}) {
        EXPECT_TRUE(missing.empty());
        EXPECT_EQ(missing.data(), nullptr);
    }
}

}  // namespace
