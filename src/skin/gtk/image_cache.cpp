#include "skin/gtk/image_cache.h"

#include "foundation/text_convert.h"
#include "skin/image_attribute.h"
#include "skin/png_image.h"
#include "skin/skin_log.h"
#include "skin/skin_ui.h"

namespace {

// The part of an image attribute that names the picture: the same file drawn with other geometry is one
// surface.
std::string SourceKey(const ImageRef& ref) {
    return ref.resourceId != 0 ? "res:" + WideToUtf8(ref.resourceType) + ":" + std::to_string(ref.resourceId)
                               : "file:" + ref.file;
}

}  // namespace

cairo_surface_t* ImageCache::Get(SkinUi& ui, std::u16string_view imageRef) {
    const auto ref = ParseImageRef(imageRef);
    if (!ref) {
        return nullptr;
    }
    const std::string key = SourceKey(*ref);
    const auto found = surfaces_.find(key);
    if (found != surfaces_.end()) {
        return found->second.get();
    }
    std::string error;
    cairo_surface_t* surface = nullptr;
    if (const auto bytes = ui.LoadImage(imageRef, error)) {
        surface = DecodePngSurface(*bytes);
    }
    if (surface == nullptr) {
        SkinLogWarn("image not drawn: %s", error.empty() ? key.c_str() : error.c_str());
    }
    // A failure is remembered too, so that it is logged once.
    return surfaces_.emplace(key, surface).first->second.get();
}
