// Decoded skin images as cairo surfaces, by their image attribute (archive entry or embedded resource).
// Each image is decoded once per process and kept while the cache lives; drawing never decodes.
#pragma once

#include <cairo.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

class SkinUi;

class ImageCache {
  public:
    // The image of the attribute's file or resource (geometry keys like corner are not applied here);
    // null, with one log line the first time, when it cannot be read.
    cairo_surface_t* Get(SkinUi& ui, std::u16string_view imageRef);

  private:
    struct SurfaceFree {
        void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
    };
    std::map<std::string, std::unique_ptr<cairo_surface_t, SurfaceFree>> surfaces_;
};
