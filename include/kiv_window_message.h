/*
 * kiv_window_message.h - posting messages to a KIV installer window from another process.
 *
 * The KIV installer runs a product's package installer with " /KIVWIN=<HEX>" on its command line: the
 * handle of the window that follows the installation, in upper-case hexadecimal. The package installer
 * reports back through this header:
 *
 *   uint32_t window;
 *   if (kiv_wm_parse_handle(value_after_KIVWIN, &window) == 0) {
 *       kiv_wm_post_progress(window, 40);                        // message 1135, 40 percent
 *       kiv_wm_post_copy_data(window, 0, utf16le_bytes, nbytes);  // message 0x4A, an event text
 *   }
 *
 * Self-contained C99 on Linux, header-only, no library to link. The installer's own receiver includes
 * this header as well, so the two sides share one definition of the format.
 *
 * Transport. Each window owns a Unix datagram socket in the abstract namespace named
 * "\0kiv-window-XXXXXXXX" (the handle as eight upper-case hex digits). A message is one datagram; the
 * window accepts it only from a process of its own user or of root (the kernel's peer credentials).
 *
 * Datagram (all numbers little-endian, no padding beyond what is listed):
 *
 *   offset size field
 *        0    4 magic        0x5749564B ("KIVW")
 *        4    2 version      1
 *        6    2 reserved     0
 *        8    4 message      1135 progress, 0x4A copy-data, ...
 *       12    4 reserved     0
 *       16    8 wparam       unsigned
 *       24    8 lparam       signed (two's complement)
 *       32    4 data_size    bytes of data that follow, at most KIV_WM_MAX_DATA
 *       36    4 reserved     0
 *       40    n data         data_size bytes
 *
 * The datagram is exactly 40 + data_size bytes long; anything else is dropped by the receiver.
 *
 * Messages:
 *   KIV_WM_INSTALL_PROGRESS (1135): wparam = percent 0..100 (the window ignores larger values).
 *   KIV_WM_COPYDATA (0x4A): wparam = the sender's window handle (0 when it has none), lparam = a number
 *   of the sender's choosing, data = the event text as UTF-16LE without a terminating zero.
 */
#ifndef KIV_WINDOW_MESSAGE_H
#define KIV_WINDOW_MESSAGE_H

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KIV_WM_MAGIC 0x5749564Bu
#define KIV_WM_VERSION 1u
#define KIV_WM_HEADER_SIZE 40u
#define KIV_WM_MAX_DATA 65536u
#define KIV_WM_MAX_DATAGRAM (KIV_WM_HEADER_SIZE + KIV_WM_MAX_DATA)

#define KIV_WM_COPYDATA 0x004Au
#define KIV_WM_INSTALL_PROGRESS 0x046Fu

/* "kiv-window-" and eight hex digits, after the leading zero byte of an abstract name. */
#define KIV_WM_NAME_PREFIX "kiv-window-"
#define KIV_WM_NAME_SIZE (1u + 11u + 8u)

/* A sender that finds the window's queue full waits at most this long before giving up. */
#define KIV_WM_SEND_TIMEOUT_MS 2000

typedef struct kiv_wm_header {
    uint32_t message;
    uint64_t wparam;
    int64_t lparam;
    uint32_t data_size;
} kiv_wm_header;

static inline void kiv_wm_put_u16(unsigned char* at, uint16_t value) {
    at[0] = (unsigned char)(value & 0xFFu);
    at[1] = (unsigned char)(value >> 8);
}

static inline void kiv_wm_put_u32(unsigned char* at, uint32_t value) {
    int i;
    for (i = 0; i < 4; ++i) {
        at[i] = (unsigned char)((value >> (8 * i)) & 0xFFu);
    }
}

static inline void kiv_wm_put_u64(unsigned char* at, uint64_t value) {
    int i;
    for (i = 0; i < 8; ++i) {
        at[i] = (unsigned char)((value >> (8 * i)) & 0xFFu);
    }
}

static inline uint16_t kiv_wm_get_u16(const unsigned char* at) {
    return (uint16_t)(at[0] | (at[1] << 8));
}

static inline uint32_t kiv_wm_get_u32(const unsigned char* at) {
    uint32_t value = 0;
    int i;
    for (i = 3; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

static inline uint64_t kiv_wm_get_u64(const unsigned char* at) {
    uint64_t value = 0;
    int i;
    for (i = 7; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

/*
 * Fills *address with the window's socket address; returns the address length to pass to sendto/bind.
 */
static inline socklen_t kiv_wm_address(uint32_t window, struct sockaddr_un* address) {
    static const char digits[] = "0123456789ABCDEF";
    size_t prefix = sizeof(KIV_WM_NAME_PREFIX) - 1u;
    int i;
    memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    /* sun_path[0] stays 0: the abstract namespace, no file in the file system. */
    memcpy(address->sun_path + 1, KIV_WM_NAME_PREFIX, prefix);
    for (i = 0; i < 8; ++i) {
        address->sun_path[1 + prefix + (size_t)i] = digits[(window >> (28 - 4 * i)) & 0xFu];
    }
    return (socklen_t)(offsetof(struct sockaddr_un, sun_path) + KIV_WM_NAME_SIZE);
}

/*
 * Reads the window handle as written after "/KIVWIN=": one to eight hex digits (either case), nothing
 * else. Returns 0 and sets *window, or -1 for any other text and for the handle 0.
 */
static inline int kiv_wm_parse_handle(const char* text, uint32_t* window) {
    uint32_t value = 0;
    size_t count = 0;
    if (text == NULL) {
        return -1;
    }
    for (; text[count] != '\0'; ++count) {
        char c = text[count];
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = (uint32_t)(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            digit = (uint32_t)(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            digit = (uint32_t)(c - 'a' + 10);
        } else {
            return -1;
        }
        if (count == 8) {
            return -1;
        }
        value = (value << 4) | digit;
    }
    if (count == 0 || value == 0) {
        return -1;
    }
    *window = value;
    return 0;
}

/*
 * Writes the 40-byte header of a datagram that carries data_size bytes of data. Returns 0, or -1 when
 * data_size exceeds KIV_WM_MAX_DATA.
 */
static inline int kiv_wm_encode_header(unsigned char header[KIV_WM_HEADER_SIZE], uint32_t message,
                                       uint64_t wparam, int64_t lparam, size_t data_size) {
    if (data_size > KIV_WM_MAX_DATA) {
        return -1;
    }
    memset(header, 0, KIV_WM_HEADER_SIZE);
    kiv_wm_put_u32(header + 0, KIV_WM_MAGIC);
    kiv_wm_put_u16(header + 4, (uint16_t)KIV_WM_VERSION);
    kiv_wm_put_u32(header + 8, message);
    kiv_wm_put_u64(header + 16, wparam);
    kiv_wm_put_u64(header + 24, (uint64_t)lparam);
    kiv_wm_put_u32(header + 32, (uint32_t)data_size);
    return 0;
}

/*
 * Reads a datagram of size bytes. Returns 0 and fills *header (the data starts at
 * buffer + KIV_WM_HEADER_SIZE), or -1 when it is not a well-formed datagram of this version.
 */
static inline int kiv_wm_decode(const unsigned char* buffer, size_t size, kiv_wm_header* header) {
    uint32_t data_size;
    if (buffer == NULL || size < KIV_WM_HEADER_SIZE) {
        return -1;
    }
    if (kiv_wm_get_u32(buffer + 0) != KIV_WM_MAGIC || kiv_wm_get_u16(buffer + 4) != KIV_WM_VERSION ||
        kiv_wm_get_u16(buffer + 6) != 0 || kiv_wm_get_u32(buffer + 12) != 0 ||
        kiv_wm_get_u32(buffer + 36) != 0) {
        return -1;
    }
    data_size = kiv_wm_get_u32(buffer + 32);
    if (data_size > KIV_WM_MAX_DATA || size != KIV_WM_HEADER_SIZE + (size_t)data_size) {
        return -1;
    }
    header->message = kiv_wm_get_u32(buffer + 8);
    header->wparam = kiv_wm_get_u64(buffer + 16);
    header->lparam = (int64_t)kiv_wm_get_u64(buffer + 24);
    header->data_size = data_size;
    return 0;
}

/*
 * Posts one message to the window. Returns 0 when the datagram was handed to the window's queue, -1
 * otherwise with errno set (ECONNREFUSED: no such window; EAGAIN: its queue stayed full for
 * KIV_WM_SEND_TIMEOUT_MS; EMSGSIZE: more than KIV_WM_MAX_DATA bytes of data). Delivery does not mean
 * acceptance: a window of another user drops the message.
 */
static inline int kiv_wm_post(uint32_t window, uint32_t message, uint64_t wparam, int64_t lparam,
                              const void* data, size_t data_size) {
    unsigned char header[KIV_WM_HEADER_SIZE];
    struct sockaddr_un address;
    struct iovec parts[2];
    struct msghdr datagram;
    struct timeval timeout;
    ssize_t sent;
    int saved;
    int fd;

    if (window == 0 || (data_size > 0 && data == NULL)) {
        errno = EINVAL;
        return -1;
    }
    if (kiv_wm_encode_header(header, message, wparam, lparam, data_size) != 0) {
        errno = EMSGSIZE;
        return -1;
    }
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    timeout.tv_sec = KIV_WM_SEND_TIMEOUT_MS / 1000;
    timeout.tv_usec = (KIV_WM_SEND_TIMEOUT_MS % 1000) * 1000;
    (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));

    parts[0].iov_base = header;
    parts[0].iov_len = KIV_WM_HEADER_SIZE;
    parts[1].iov_base = (void*)(uintptr_t)data;
    parts[1].iov_len = data_size;
    memset(&datagram, 0, sizeof(datagram));
    datagram.msg_name = &address;
    datagram.msg_namelen = kiv_wm_address(window, &address);
    datagram.msg_iov = parts;
    datagram.msg_iovlen = data_size > 0 ? 2 : 1;
    do {
        sent = sendmsg(fd, &datagram, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    saved = errno;
    close(fd);
    if (sent < 0) {
        errno = saved == EWOULDBLOCK ? EAGAIN : saved;
        return -1;
    }
    if ((size_t)sent != KIV_WM_HEADER_SIZE + data_size) {
        errno = EIO;
        return -1;
    }
    return 0;
}

/* Installation progress in percent (message 1135). */
static inline int kiv_wm_post_progress(uint32_t window, unsigned percent) {
    return kiv_wm_post(window, KIV_WM_INSTALL_PROGRESS, (uint64_t)percent, 0, NULL, 0);
}

/* An event text as UTF-16LE bytes (message 0x4A); utf16le_size is a byte count. */
static inline int kiv_wm_post_copy_data(uint32_t window, int64_t tag, const void* utf16le,
                                        size_t utf16le_size) {
    return kiv_wm_post(window, KIV_WM_COPYDATA, 0, tag, utf16le, utf16le_size);
}

#ifdef __cplusplus
}
#endif

#endif /* KIV_WINDOW_MESSAGE_H */
