#include "download/front_hasher.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

void FrontHasher::ContextFree::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

FrontHasher::FrontHasher() = default;
FrontHasher::~FrontHasher() = default;

bool FrontHasher::Open(const std::string& path) {
    // Never anything but a regular file: a FIFO would keep the open waiting for a writer.
    file_.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (file_.valid() && (::fstat(file_.get(), &info) != 0 || !S_ISREG(info.st_mode))) {
        file_.reset();
    }
    hashed_ = 0;
    context_.reset(EVP_MD_CTX_new());
    failed_ = !file_.valid() || !context_ || EVP_DigestInit_ex(context_.get(), EVP_md5(), nullptr) != 1;
    return !failed_;
}

bool FrontHasher::OfFile(const std::string& path, std::string& hex) {
    FrontHasher hasher;
    struct stat info {};
    if (!hasher.Open(path) || ::fstat(hasher.file_.get(), &info) != 0 ||
        !hasher.Advance(info.st_size, info.st_size)) {
        return false;
    }
    hex = hasher.FinishHex();
    return !hex.empty();
}

bool FrontHasher::Advance(std::int64_t front, std::int64_t maxBytes) {
    if (!Valid()) {
        return false;
    }
    if (!buffer_) {
        buffer_.reset(new (std::nothrow) char[kBlock]);
        if (!buffer_) {
            failed_ = true;
            return false;
        }
    }
    std::int64_t budget = maxBytes;
    while (hashed_ < front && budget > 0) {
        const auto want =
            static_cast<std::size_t>(std::min<std::int64_t>({front - hashed_, budget, std::int64_t{kBlock}}));
        const ssize_t got = ::pread(file_.get(), buffer_.get(), want, static_cast<off_t>(hashed_));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            failed_ = true;
            return false;
        }
        if (EVP_DigestUpdate(context_.get(), buffer_.get(), static_cast<std::size_t>(got)) != 1) {
            failed_ = true;
            return false;
        }
        hashed_ += got;
        budget -= got;
    }
    return true;
}

std::string FrontHasher::FinishHex() {
    std::string hex;
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int length = 0;
    if (!failed_ && context_ && EVP_DigestFinal_ex(context_.get(), digest, &length) == 1) {
        static const char kDigits[] = "0123456789ABCDEF";
        for (unsigned int i = 0; i < length; ++i) {
            hex.push_back(kDigits[digest[i] >> 4]);
            hex.push_back(kDigits[digest[i] & 15]);
        }
    }
    file_.reset();
    buffer_.reset();
    failed_ = true;
    return hex;
}
