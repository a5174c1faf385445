// Every request the emulator receives, kept in arrival order for the tests to read through the admin
// endpoint, and optionally copied to a JSON-lines file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct LoggedUpload {
    std::string field;
    std::string fileName;
    std::string contentType;
    std::string content;
};

// What the analytics collector made of a batch: the layers taken off and the records found.
struct DecodedBatch {
    bool present = false;
    bool gzip = false;
    std::string batch;
    std::vector<std::string> records;
    std::string error;
};

struct LoggedRequest {
    std::uint64_t seq = 0;
    std::string service;
    std::string localAddress;
    int localPort = 0;
    std::string remoteAddress;
    int remotePort = 0;
    std::string method;
    std::string target;
    std::string path;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    // The CDN keeps no bodies: its requests carry none, and its answers are the package files.
    bool keepBody = true;
    std::string body;
    std::vector<LoggedUpload> files;
    int status = 0;
    // CDN only: the Range header as sent and the body bytes written to the connection.
    std::string range;
    std::int64_t bytesSent = -1;
    DecodedBatch analytics;
    // Why the service answered as it did, when that is not plain success.
    std::string note;
};

std::string RecordToJson(const LoggedRequest& record);

class RequestLog {
  public:
    // jsonLinesPath: empty for no file. A file that cannot be opened is reported and skipped.
    explicit RequestLog(const std::string& jsonLinesPath);
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    bool FileOk() const { return fileOk_; }

    // Numbers a request on arrival. A record is only complete once its answer is written, and a client
    // may already have sent its next request by then; the numbers keep the records in arrival order.
    std::uint64_t NextSeq();
    // Adds a record numbered by NextSeq (one numbered 0 gets the next number now).
    void Add(LoggedRequest record);
    // A JSON array of the records of one service (every service when empty) with a sequence number
    // above sinceSeq.
    std::string ToJson(const std::string& service, std::uint64_t sinceSeq) const;
    void Clear();

  private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    mutable std::mutex mutex_;
    std::vector<LoggedRequest> records_;
    std::uint64_t nextSeq_ = 1;
    std::unique_ptr<std::FILE, FileCloser> file_;
    bool fileOk_ = true;
};
