// Streams one package file as an answer body, straight from disk in large pieces (never the whole file
// in memory), shaped the way a scenario asks: a rate limit per connection, a stall after some bytes,
// or a connection cut after some bytes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http_server.h"
#include "stop_signal.h"

struct BodyShape {
    std::int64_t rateLimit = 0;
    std::optional<std::int64_t> stallAfter;
    int stallSeconds = 0;
    std::optional<std::int64_t> cutAfter;
};

class FileBody {
  public:
    // Null when the path is not a readable regular file.
    static std::shared_ptr<FileBody> Open(const std::string& path, BodyShape shape, const StopSignal& stop,
                                          std::shared_ptr<std::atomic<std::int64_t>> bytesSent);
    ~FileBody();
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;

    std::int64_t Size() const { return size_; }
    std::time_t Modified() const { return modified_; }

    // The two provider forms of the server library; false ends the answer and closes the connection.
    bool Provide(std::size_t offset, std::size_t length, httplib::DataSink& sink);
    bool ProvideChunked(std::size_t offset, httplib::DataSink& sink);

  private:
    FileBody(int fd, std::int64_t size, std::time_t modified, BodyShape shape, const StopSignal& stop,
             std::shared_ptr<std::atomic<std::int64_t>> bytesSent);

    int fd_;
    std::int64_t size_;
    std::time_t modified_;
    BodyShape shape_;
    const StopSignal& stop_;
    std::shared_ptr<std::atomic<std::int64_t>> bytesSent_;
    std::vector<char> buffer_;
    bool stalled_ = false;
    std::chrono::steady_clock::time_point paceStart_;
    std::int64_t paceOrigin_ = 0;
};

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string HttpDate(std::time_t time);
