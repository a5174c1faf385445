#include "platform/resources.h"

#include <cstddef>

// Defined by the generated resource object that an executable links; absent (null) otherwise.
extern "C" {
extern const EmbeddedResource kiv_embedded_resources[] __attribute__((weak));
extern const std::size_t kiv_embedded_resource_count __attribute__((weak));
}

std::string_view FindEmbeddedResource(std::u16string_view type, int id) {
    if (kiv_embedded_resources == nullptr || &kiv_embedded_resource_count == nullptr) {
        return {};
    }
    for (std::size_t i = 0; i < kiv_embedded_resource_count; ++i) {
        const EmbeddedResource& resource = kiv_embedded_resources[i];
        if (resource.id == id && type == resource.type) {
            return {reinterpret_cast<const char*>(resource.begin),
                    static_cast<std::size_t>(resource.end - resource.begin)};
        }
    }
    return {};
}
