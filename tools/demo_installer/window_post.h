// The package installer's side of the window messages, in C like a maker's own installer would be: the
// C file compiles the shared header as C99, so the build checks that it stays plain C.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The window handle given as text after "/KIVWIN="; 0 when the text is no handle.
uint32_t demo_window_from_text(const char* text);
// Progress in percent (message 1135); 0 when posted.
int demo_post_progress(uint32_t window, unsigned percent);
// An event text of count UTF-16 units (message 0x4A), sent as UTF-16LE; 0 when posted.
int demo_post_event_text(uint32_t window, const uint16_t* units, size_t count);

#ifdef __cplusplus
}
#endif
