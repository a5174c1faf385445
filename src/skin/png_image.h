// PNG bytes (a skin image, an embedded resource) decoded into a cairo image surface.
#pragma once

#include <cairo.h>

#include <string_view>

// The decoded image, owned by the caller (cairo_surface_destroy); null when the bytes are not a PNG.
cairo_surface_t* DecodePngSurface(std::string_view png);
