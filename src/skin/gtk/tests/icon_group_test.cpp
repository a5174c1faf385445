// The icon container reader: the embedded application icon gives its four sizes, and damaged containers
// give what they safely can, never reading outside the bytes.
#include <gtest/gtest.h>

#include "platform/resources.h"
#include "skin/gtk/icon_group.h"
#include "skin_test_support.h"

namespace {

void PutLittle(std::string& bytes, std::size_t at, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// An icon container with one entry per image; each entry may lie about its size or offset.
struct Entry {
    std::string image;
    std::uint32_t sizeDelta = 0;
    std::uint32_t offsetOverride = 0;
};

std::string Container(const std::vector<Entry>& entries, std::uint16_t countOverride = 0) {
    std::string bytes(6 + 16 * entries.size(), '\0');
    PutLittle(bytes, 2, 1, 2);
    PutLittle(bytes, 4, countOverride != 0 ? countOverride : static_cast<std::uint32_t>(entries.size()), 2);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t entry = 6 + 16 * i;
        const std::uint32_t offset = entries[i].offsetOverride != 0
                                         ? entries[i].offsetOverride
                                         : static_cast<std::uint32_t>(bytes.size());
        PutLittle(bytes, entry + 8,
                  static_cast<std::uint32_t>(entries[i].image.size()) + entries[i].sizeDelta, 4);
        PutLittle(bytes, entry + 12, offset, 4);
        bytes += entries[i].image;
    }
    return bytes;
}

std::vector<int> Widths(const std::vector<GObjectRef<GdkPixbuf>>& images) {
    std::vector<int> widths;
    for (const auto& image : images) {
        widths.push_back(gdk_pixbuf_get_width(image.get()));
    }
    return widths;
}

TEST(IconGroup, TheApplicationIconGivesEverySize) {
    std::string error;
    const auto images = ReadIconGroup(FindEmbeddedResource(u"ICON", 101), error);
    EXPECT_EQ(Widths(images), (std::vector<int>{16, 32, 48, 256})) << error;
}

TEST(IconGroup, DamagedContainersGiveOnlyTheEntriesThatAreWhole) {
    const std::string png16 = MakePng(16, 16);
    const std::string png32 = MakePng(32, 32);
    const struct {
        const char* what;
        std::string bytes;
        std::vector<int> widths;
    } cases[] = {
        {"whole", Container({{png16}, {png32}}), {16, 32}},
        {"an entry longer than the file", Container({{png16}, {png32, 1000}}), {16}},
        {"an entry with a size of gigabytes", Container({{png16, 0xF0000000u}, {png32}}), {32}},
        {"an entry beyond the file", Container({{png16, 0, 0xFFFFFF00u}, {png32}}), {32}},
        {"a bitmap entry", Container({{std::string(40, 'B')}, {png32}}), {32}},
        {"a PNG signature with damage behind it", Container({{png16.substr(0, 20)}, {png32}}), {32}},
        {"more entries counted than indexed", Container({{png16}}, 40), {}},
        {"no entries", Container({}), {}},
        {"not an icon container", std::string("GIF89a"), {}},
        {"cut inside the header", std::string("\0\0\1", 3), {}},
        {"empty", std::string(), {}},
    };
    for (const auto& test : cases) {
        std::string error;
        const auto images = ReadIconGroup(test.bytes, error);
        EXPECT_EQ(Widths(images), test.widths) << test.what;
        EXPECT_EQ(images.empty(), !error.empty()) << test.what;
    }
}

}  // namespace
