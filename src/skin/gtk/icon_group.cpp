/*
 * Reads an .ico container's header and index, then hands each entry that starts with the PNG
 * signature to gdk-pixbuf's PNG loader, one pixbuf per decoded entry. ReadLittle pulls the header
 * and index fields out of the raw bytes, DecodePng turns one entry into a pixbuf, and
 * ReadIconGroup walks the index and bounds-checks each entry before decoding it.
 */
#include "skin/gtk/icon_group.h"

#include <cstdint>

namespace {

constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Assembles width bytes starting at at as a little-endian number, taking the highest byte first:
// bytes 01 02 with width 2 give 0x0201, which is 513. The caller keeps at + width within the
// bytes.
std::uint32_t ReadLittle(std::string_view bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

GObjectRef<GdkPixbuf> DecodePng(std::string_view png) {
    auto loader = GObjectRef<GdkPixbufLoader>::Adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) {
        return {};
    }
    const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()),
                                                 png.size(), nullptr) != FALSE;
    // Close runs even when the write failed, so the loader is always finished, and either failure
    // gives an empty result.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr) != FALSE;
    if (!written || !closed) {
        return {};
    }
    // The loader keeps its own reference to the pixbuf it returns, so the result is shared rather
    // than adopted.
    return GObjectRef<GdkPixbuf>::Share(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

}  // namespace

std::vector<GObjectRef<GdkPixbuf>> ReadIconGroup(std::string_view ico, std::string& error) {
    std::vector<GObjectRef<GdkPixbuf>> images;
    if (ico.size() < kHeaderSize || ReadLittle(ico, 0, 2) != 0 || ReadLittle(ico, 2, 2) != 1) {
        error = "not an icon container";
        return images;
    }
    const std::size_t count = ReadLittle(ico, 4, 2);
    if (count == 0 || ico.size() < kHeaderSize + count * kEntrySize) {
        error = "the icon container's index is empty or cut short";
        return images;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = kHeaderSize + i * kEntrySize;
        const std::size_t size = ReadLittle(ico, entry + 8, 4);
        const std::size_t offset = ReadLittle(ico, entry + 12, 4);
        // The size test subtracts rather than adding offset + size, so it cannot wrap. With 100
        // bytes, offset 90 and size 20, 20 > 10 and the entry is skipped.
        if (offset > ico.size() || size > ico.size() - offset || size < kPngSignature.size()) {
            continue;
        }
        const std::string_view png = ico.substr(offset, size);
        if (png.substr(0, kPngSignature.size()) != kPngSignature) {
            continue;  // a bitmap entry: our icons carry PNGs only
        }
        if (auto image = DecodePng(png)) {
            images.push_back(std::move(image));
        }
    }
    if (images.empty()) {
        error = "the icon container holds no readable PNG entry";
    }
    return images;
}
