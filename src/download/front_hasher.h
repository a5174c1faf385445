// The MD5 of a file that is being filled: the bytes at its front that are already in place are hashed
// while the rest still arrives, so that checking the finished package costs little more than its last
// piece. The bytes are read back from the file, so the digest is that of what the file holds. The digest
// is OpenSSL's: several times faster than a portable one, and the package's MD5 is the largest share
// of the engine's processor time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/safe_file.h"

struct evp_md_ctx_st;

class FrontHasher {
  public:
    static constexpr std::size_t kBlock = 256u << 10;

    FrontHasher();
    ~FrontHasher();
    FrontHasher(const FrontHasher&) = delete;
    FrontHasher& operator=(const FrontHasher&) = delete;

    // Reads the file at path (never through a symbolic link); false when it cannot be opened.
    bool Open(const std::string& path);
    // Hashes on from where it stopped towards front, at most maxBytes in this call. False when the file
    // cannot be read; the hasher is then unusable (Valid() false).
    bool Advance(std::int64_t front, std::int64_t maxBytes);
    std::int64_t Hashed() const { return hashed_; }
    bool Valid() const { return file_.valid() && !failed_; }
    // The upper-case hexadecimal digest of the bytes hashed so far; the hasher is spent afterwards.
    std::string FinishHex();

    // The digest of a whole file (never through a symbolic link); false when it cannot be read.
    static bool OfFile(const std::string& path, std::string& hex);

  private:
    struct ContextFree {
        void operator()(evp_md_ctx_st* context) const;
    };

    UniqueFd file_;
    std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
    std::unique_ptr<char[]> buffer_;
    std::int64_t hashed_ = 0;
    bool failed_ = false;
};
