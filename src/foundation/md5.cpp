/*
 * Computes MD5 digests incrementally. Update gathers bytes into 64-byte blocks: it feeds whole
 * blocks straight to Compress and keeps any tail in the context's buffer. Final appends the
 * padding and the 64-bit bit length, then reads the digest out of the four state words. The
 * running bit count is the only record of how many bytes are buffered, so it must change in step
 * with every byte taken. OfFile streams a file through one MD5 object in large reads, and Md5Hex
 * renders a digest as text.
 */
#include "foundation/md5.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

#include "foundation/safe_file.h"

namespace {

// Every message ends with 0x80 followed by zeros up to the length field.
constexpr unsigned char kPadding[64] = {0x80};

// 1,048,576 bytes per read, allocated on the heap by OfFile rather than on the stack.
constexpr std::size_t kReadSize = std::size_t{1} << 20;

// The standard's starting state words and an empty count. Final calls this again so the object can
// hash a new message.
void InitContext(Md5Context& context) {
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
    context.bitCount = 0;
}

// memcpy reads the word whatever the alignment of the caller's data. MD5 words are little-endian,
// so big-endian hosts swap the bytes.
inline std::uint32_t LoadLittle(const unsigned char* block, int index) {
    std::uint32_t word;
    std::memcpy(&word, block + 4 * index, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap32(word);
    }
    return word;
}

// Writes byte by byte with shifts, so the output is little-endian on any host without a swap.
inline void StoreLittle(std::uint32_t word, unsigned char* out) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>(word >> (8 * i));
    }
}

// The round functions in the forms that need the fewest dependent operations: F and I as written keep
// one chain, and G splits into two terms that are added separately so they can run in parallel.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// One step adds the round function, message word k and constant t into a, rotates left by s and
// adds b. Callers rotate which variable plays a, b, c and d instead of moving values between them.
#define MD5_STEP(f, a, b, c, d, k, t, s)         \
    a += f(b, c, d) + LoadLittle(data, k) + (t); \
    a = std::rotl(a, s) + (b)

// G is (b and d) or (c and not d), which takes each bit from exactly one of its two terms. The
// terms share no set bits, so adding them equals OR-ing them.
#define MD5_STEP_G(a, b, c, d, k, t, s)                          \
    a += ((c) & ~(d)) + LoadLittle(data, k) + (t) + ((b) & (d)); \
    a = std::rotl(a, s) + (b)

// Processes whole blocks straight from the caller's memory; the state stays in registers across blocks.
void Compress(std::uint32_t state[4], const unsigned char* data, std::size_t blocks) {
    std::uint32_t a = state[0];
    std::uint32_t b = state[1];
    std::uint32_t c = state[2];
    std::uint32_t d = state[3];
    for (; blocks > 0; --blocks, data += 64) {
        // The state at the start of the block, added back after the 64 steps.
        const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

        MD5_STEP(MD5_F, a, b, c, d, 0, 0xd76aa478, 7);
        MD5_STEP(MD5_F, d, a, b, c, 1, 0xe8c7b756, 12);
        MD5_STEP(MD5_F, c, d, a, b, 2, 0x242070db, 17);
        MD5_STEP(MD5_F, b, c, d, a, 3, 0xc1bdceee, 22);
        MD5_STEP(MD5_F, a, b, c, d, 4, 0xf57c0faf, 7);
        MD5_STEP(MD5_F, d, a, b, c, 5, 0x4787c62a, 12);
        MD5_STEP(MD5_F, c, d, a, b, 6, 0xa8304613, 17);
        MD5_STEP(MD5_F, b, c, d, a, 7, 0xfd469501, 22);
        MD5_STEP(MD5_F, a, b, c, d, 8, 0x698098d8, 7);
        MD5_STEP(MD5_F, d, a, b, c, 9, 0x8b44f7af, 12);
        MD5_STEP(MD5_F, c, d, a, b, 10, 0xffff5bb1, 17);
        MD5_STEP(MD5_F, b, c, d, a, 11, 0x895cd7be, 22);
        MD5_STEP(MD5_F, a, b, c, d, 12, 0x6b901122, 7);
        MD5_STEP(MD5_F, d, a, b, c, 13, 0xfd987193, 12);
        MD5_STEP(MD5_F, c, d, a, b, 14, 0xa679438e, 17);
        MD5_STEP(MD5_F, b, c, d, a, 15, 0x49b40821, 22);

        MD5_STEP_G(a, b, c, d, 1, 0xf61e2562, 5);
        MD5_STEP_G(d, a, b, c, 6, 0xc040b340, 9);
        MD5_STEP_G(c, d, a, b, 11, 0x265e5a51, 14);
        MD5_STEP_G(b, c, d, a, 0, 0xe9b6c7aa, 20);
        MD5_STEP_G(a, b, c, d, 5, 0xd62f105d, 5);
        MD5_STEP_G(d, a, b, c, 10, 0x02441453, 9);
        MD5_STEP_G(c, d, a, b, 15, 0xd8a1e681, 14);
        MD5_STEP_G(b, c, d, a, 4, 0xe7d3fbc8, 20);
        MD5_STEP_G(a, b, c, d, 9, 0x21e1cde6, 5);
        MD5_STEP_G(d, a, b, c, 14, 0xc33707d6, 9);
        MD5_STEP_G(c, d, a, b, 3, 0xf4d50d87, 14);
        MD5_STEP_G(b, c, d, a, 8, 0x455a14ed, 20);
        MD5_STEP_G(a, b, c, d, 13, 0xa9e3e905, 5);
        MD5_STEP_G(d, a, b, c, 2, 0xfcefa3f8, 9);
        MD5_STEP_G(c, d, a, b, 7, 0x676f02d9, 14);
        MD5_STEP_G(b, c, d, a, 12, 0x8d2a4c8a, 20);

        MD5_STEP(MD5_H, a, b, c, d, 5, 0xfffa3942, 4);
        MD5_STEP(MD5_H, d, a, b, c, 8, 0x8771f681, 11);
        MD5_STEP(MD5_H, c, d, a, b, 11, 0x6d9d6122, 16);
        MD5_STEP(MD5_H, b, c, d, a, 14, 0xfde5380c, 23);
        MD5_STEP(MD5_H, a, b, c, d, 1, 0xa4beea44, 4);
        MD5_STEP(MD5_H, d, a, b, c, 4, 0x4bdecfa9, 11);
        MD5_STEP(MD5_H, c, d, a, b, 7, 0xf6bb4b60, 16);
        MD5_STEP(MD5_H, b, c, d, a, 10, 0xbebfbc70, 23);
        MD5_STEP(MD5_H, a, b, c, d, 13, 0x289b7ec6, 4);
        MD5_STEP(MD5_H, d, a, b, c, 0, 0xeaa127fa, 11);
        MD5_STEP(MD5_H, c, d, a, b, 3, 0xd4ef3085, 16);
        MD5_STEP(MD5_H, b, c, d, a, 6, 0x04881d05, 23);
        MD5_STEP(MD5_H, a, b, c, d, 9, 0xd9d4d039, 4);
        MD5_STEP(MD5_H, d, a, b, c, 12, 0xe6db99e5, 11);
        MD5_STEP(MD5_H, c, d, a, b, 15, 0x1fa27cf8, 16);
        MD5_STEP(MD5_H, b, c, d, a, 2, 0xc4ac5665, 23);

        MD5_STEP(MD5_I, a, b, c, d, 0, 0xf4292244, 6);
        MD5_STEP(MD5_I, d, a, b, c, 7, 0x432aff97, 10);
        MD5_STEP(MD5_I, c, d, a, b, 14, 0xab9423a7, 15);
        MD5_STEP(MD5_I, b, c, d, a, 5, 0xfc93a039, 21);
        MD5_STEP(MD5_I, a, b, c, d, 12, 0x655b59c3, 6);
        MD5_STEP(MD5_I, d, a, b, c, 3, 0x8f0ccc92, 10);
        MD5_STEP(MD5_I, c, d, a, b, 10, 0xffeff47d, 15);
        MD5_STEP(MD5_I, b, c, d, a, 1, 0x85845dd1, 21);
        MD5_STEP(MD5_I, a, b, c, d, 8, 0x6fa87e4f, 6);
        MD5_STEP(MD5_I, d, a, b, c, 15, 0xfe2ce6e0, 10);
        MD5_STEP(MD5_I, c, d, a, b, 6, 0xa3014314, 15);
        MD5_STEP(MD5_I, b, c, d, a, 13, 0x4e0811a1, 21);
        MD5_STEP(MD5_I, a, b, c, d, 4, 0xf7537e82, 6);
        MD5_STEP(MD5_I, d, a, b, c, 11, 0xbd3af235, 10);
        MD5_STEP(MD5_I, c, d, a, b, 2, 0x2ad7d2bb, 15);
        MD5_STEP(MD5_I, b, c, d, a, 9, 0xeb86d391, 21);

        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef MD5_F
#undef MD5_H
#undef MD5_I
#undef MD5_STEP
#undef MD5_STEP_G

// read(2) that retries interrupted calls; -1 on error, 0 at end of file.
ssize_t ReadSome(int fd, unsigned char* buffer, std::size_t size) {
    // Only EINTR is retried; any other error returns -1 with errno as read left it.
    for (;;) {
        const ssize_t got = read(fd, buffer, size);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

}  // namespace

MD5::MD5() {
    InitContext(context_);
}

MD5::~MD5() {
    explicit_bzero(&context_, sizeof context_);
}

void MD5::Update(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    // bitCount in bytes modulo 64 is how many bytes wait in the buffer; 800 bits is 100 bytes, 36
    // of them buffered. It is read before this call's size is added.
    std::size_t buffered = static_cast<std::size_t>((context_.bitCount >> 3) & 63);
    context_.bitCount += static_cast<std::uint64_t>(size) << 3;

    // A partly filled buffer is topped up first; if the new bytes do not fill it, they simply wait
    // there.
    if (buffered > 0) {
        const std::size_t take = std::min(size, 64 - buffered);
        std::memcpy(context_.buffer + buffered, bytes, take);
        bytes += take;
        size -= take;
        buffered += take;
        if (buffered < 64) {
            return;
        }
        Compress(context_.state, context_.buffer, 1);
    }
    // Whole blocks are hashed in place from the caller's memory without copying; only a tail under
    // 64 bytes is kept.
    const std::size_t blocks = size / 64;
    if (blocks > 0) {
        Compress(context_.state, bytes, blocks);
        bytes += blocks * 64;
        size -= blocks * 64;
    }
    if (size > 0) {
        std::memcpy(context_.buffer, bytes, size);
    }
}

Md5Digest MD5::Final() {
    unsigned char length[8];
    // The length is captured before padding, because the padding Updates raise bitCount too.
    for (int i = 0; i < 8; ++i) {
        length[i] = static_cast<unsigned char>(context_.bitCount >> (8 * i));
    }
    const std::size_t buffered = static_cast<std::size_t>((context_.bitCount >> 3) & 63);
    // Padding brings the buffer to 56 bytes so the 8 length bytes end a block. 10 buffered bytes
    // take 46 bytes of padding, while 60 take 60 and spill into a second block. The largest case,
    // 64 bytes at 56 buffered, is exactly kPadding's size.
    const std::size_t padding = buffered < 56 ? 56 - buffered : 120 - buffered;
    Update(kPadding, padding);
    Update(length, sizeof length);

    Md5Digest digest;
    for (int i = 0; i < 4; ++i) {
        StoreLittle(context_.state[i], digest.data() + 4 * i);
    }
    // The buffer held message bytes; nothing of the message stays behind.
    explicit_bzero(&context_, sizeof context_);
    InitContext(context_);
    return digest;
}

bool MD5::OfFile(const std::string& path, Md5Digest& digest) {
    const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        return false;
    }
    // Only a read-ahead hint; its result is not checked because hashing works without it.
    posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // Large reads keep the system-call cost small next to the hashing; the file itself is never held.
    const std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kReadSize]);
    bool ok = buffer != nullptr;
    MD5 md5;
    while (ok) {
        const ssize_t got = ReadSome(file.get(), buffer.get(), kReadSize);
        // End of file (0) ends the loop with success, and an error (-1) ends it with failure,
        // leaving digest as it was.
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        md5.Update(buffer.get(), static_cast<std::size_t>(got));
    }
    if (ok) {
        digest = md5.Final();
    }
    return ok;
}

std::string Md5Hex(const Md5Digest& digest) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(32);
    // High nibble first, so byte 0xA7 becomes "A7"; the 16 bytes give 32 characters.
    for (const unsigned char byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}
