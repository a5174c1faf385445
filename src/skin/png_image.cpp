#include "skin/png_image.h"

#include <cstring>

namespace {

struct PngStream {
    std::string_view bytes;
    std::size_t at = 0;
};

cairo_status_t ReadPngStream(void* closure, unsigned char* data, unsigned int length) {
    auto* stream = static_cast<PngStream*>(closure);
    if (stream->bytes.size() - stream->at < length) {
        return CAIRO_STATUS_READ_ERROR;
    }
    std::memcpy(data, stream->bytes.data() + stream->at, length);
    stream->at += length;
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

cairo_surface_t* DecodePngSurface(std::string_view png) {
    PngStream stream{png};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(ReadPngStream, &stream);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}
