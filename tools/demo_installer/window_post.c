#include "window_post.h"

#include <stdlib.h>

#include "kiv_window_message.h"

uint32_t demo_window_from_text(const char* text) {
    uint32_t window = 0;
    return kiv_wm_parse_handle(text, &window) == 0 ? window : 0u;
}

int demo_post_progress(uint32_t window, unsigned percent) {
    return kiv_wm_post_progress(window, percent);
}

int demo_post_event_text(uint32_t window, const uint16_t* units, size_t count) {
    unsigned char* bytes;
    size_t i;
    int result;
    if (count > KIV_WM_MAX_DATA / 2u) {
        return -1;
    }
    bytes = (unsigned char*)malloc(count * 2u + 1u);
    if (bytes == NULL) {
        return -1;
    }
    for (i = 0; i < count; ++i) {
        bytes[2u * i] = (unsigned char)(units[i] & 0xFFu);
        bytes[2u * i + 1u] = (unsigned char)(units[i] >> 8);
    }
    result = kiv_wm_post_copy_data(window, 0, bytes, count * 2u);
    free(bytes);
    return result;
}
