#include "file_body.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

// Large enough that the benchmarks' hundreds of MiB cost few system calls, small enough to keep the
// memory of many parallel connections modest.
constexpr std::size_t kPieceSize = 256 * 1024;

}  // namespace

std::shared_ptr<FileBody> FileBody::Open(const std::string& path, BodyShape shape, const StopSignal& stop,
                                         std::shared_ptr<std::atomic<std::int64_t>> bytesSent) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<FileBody>(
        new FileBody(fd, info.st_size, info.st_mtime, shape, stop, std::move(bytesSent)));
}

FileBody::FileBody(int fd, std::int64_t size, std::time_t modified, BodyShape shape, const StopSignal& stop,
                   std::shared_ptr<std::atomic<std::int64_t>> bytesSent)
    : fd_(fd),
      size_(size),
      modified_(modified),
      shape_(shape),
      stop_(stop),
      bytesSent_(std::move(bytesSent)),
      paceStart_(std::chrono::steady_clock::now()) {}

FileBody::~FileBody() {
    ::close(fd_);
}

bool FileBody::Provide(std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    if (stop_.IsRaised()) {
        return false;
    }
    const std::int64_t sent = bytesSent_->load();
    std::int64_t piece = static_cast<std::int64_t>(std::min(length, kPieceSize));
    if (shape_.cutAfter) {
        if (sent >= *shape_.cutAfter) {
            return false;
        }
        piece = std::min(piece, *shape_.cutAfter - sent);
    }
    if (shape_.stallAfter && !stalled_) {
        if (sent >= *shape_.stallAfter) {
            stalled_ = true;
            if (!stop_.WaitFor(std::chrono::seconds(shape_.stallSeconds))) {
                return false;
            }
            // The pause is not made up for with a burst afterwards.
            paceStart_ = std::chrono::steady_clock::now();
            paceOrigin_ = sent;
        } else {
            piece = std::min(piece, *shape_.stallAfter - sent);
        }
    }
    if (shape_.rateLimit > 0) {
        // Pieces of a twentieth of a second keep the stream even; each goes out no earlier than the
        // bytes before it allow, so at any moment at most one piece is ahead of the rate.
        piece = std::min(piece, std::max<std::int64_t>(1, shape_.rateLimit / 20));
        const std::chrono::duration<double> ahead(static_cast<double>(sent - paceOrigin_) /
                                                  static_cast<double>(shape_.rateLimit));
        const auto due = paceStart_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(ahead);
        if (!stop_.WaitUntil(due)) {
            return false;
        }
    }
    buffer_.resize(static_cast<std::size_t>(piece));
    ssize_t got = 0;
    do {
        got = ::pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    // Nothing read: the file shrank under the answer; ending it is all that is left.
    if (got <= 0 || !sink.write(buffer_.data(), static_cast<std::size_t>(got))) {
        return false;
    }
    bytesSent_->fetch_add(got);
    return true;
}

bool FileBody::ProvideChunked(std::size_t offset, httplib::DataSink& sink) {
    if (static_cast<std::int64_t>(offset) >= size_) {
        sink.done();
        return true;
    }
    return Provide(offset, static_cast<std::size_t>(size_) - offset, sink);
}

std::string HttpDate(std::time_t time) {
    std::tm parts{};
    ::gmtime_r(&time, &parts);
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[40];
    std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday],
                  parts.tm_mday, kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min,
                  parts.tm_sec);
    return text;
}
