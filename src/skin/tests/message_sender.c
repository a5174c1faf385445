/* Another process that posts to a window, as a package installer does: message_sender <handle> <count>
 * posts <count> messages 0x8100 with wparam 0, 1, 2, ... and then an event text. */
#include <stdio.h>
#include <stdlib.h>

#include "kiv_window_message.h"

int main(int argc, char** argv) {
    uint32_t window = 0;
    long count;
    long i;
    static const unsigned char text[] = {'d', 0, 'o', 0, 'n', 0, 'e', 0};
    if (argc != 3 || kiv_wm_parse_handle(argv[1], &window) != 0) {
        fprintf(stderr, "usage: message_sender <handle> <count>\n");
        return 2;
    }
    count = strtol(argv[2], NULL, 10);
    for (i = 0; i < count; ++i) {
        if (kiv_wm_post(window, 0x8100u, (uint64_t)i, 0, NULL, 0) != 0) {
            perror("kiv_wm_post");
            return 1;
        }
    }
    if (kiv_wm_post_copy_data(window, 7, text, sizeof(text)) != 0) {
        perror("kiv_wm_post_copy_data");
        return 1;
    }
    return 0;
}
