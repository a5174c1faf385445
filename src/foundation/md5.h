// MD5 digest (RFC 1321).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct Md5Context {
    std::uint32_t state[4];
    std::uint64_t bitCount;
    unsigned char buffer[64];
};

using Md5Digest = std::array<unsigned char, 16>;

class MD5 {
  public:
    MD5();
    virtual ~MD5();
    MD5(const MD5&) = delete;
    MD5& operator=(const MD5&) = delete;

    void Update(const void* data, std::size_t size);
    void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
    // Ends the message, returns the digest and clears the context so the object can start over.
    Md5Digest Final();

    // Digest of a whole file, read in blocks (never held in memory); false when it cannot be read.
    static bool OfFile(const std::string& path, Md5Digest& digest);

  private:
    Md5Context context_;
};

// 32 upper-case hexadecimal digits, in digest order.
std::string Md5Hex(const Md5Digest& digest);
