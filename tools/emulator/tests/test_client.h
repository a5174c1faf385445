// Client side of the emulator's tests: HTTP requests through libcurl (as the installer's clients make
// them), raw exchanges on a socket for what libcurl hides (chunk framing, a body cut short, a stall),
// and the analytics sender's encoding of a batch.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

// One request, built fluently: Fetch(HttpCall(url).Method("POST").Header("A: b").Body("x")).
struct HttpCall {
    explicit HttpCall(std::string target) : url(std::move(target)) {}
    HttpCall& Method(std::string value) {
        method = std::move(value);
        return *this;
    }
    HttpCall& Header(std::string line) {
        headers.push_back(std::move(line));
        return *this;
    }
    HttpCall& Headers(std::vector<std::string> lines) {
        headers = std::move(lines);
        return *this;
    }
    HttpCall& Body(std::string bytes) {
        body = std::move(bytes);
        return *this;
    }
    // A multipart form upload of this file as the part "file" (POST).
    HttpCall& Upload(std::string path) {
        uploadFile = std::move(path);
        return *this;
    }
    HttpCall& TrustOnly(std::string authorityFile) {
        caFile = std::move(authorityFile);
        return *this;
    }
    HttpCall& FollowRedirects() {
        followRedirects = true;
        return *this;
    }
    HttpCall& TimeoutMs(long value) {
        timeoutMs = value;
        return *this;
    }

    std::string url;
    // "GET", "HEAD" or "POST".
    std::string method = "GET";
    std::vector<std::string> headers;
    std::string body;
    std::string uploadFile;
    std::string caFile;
    bool followRedirects = false;
    long timeoutMs = 10000;
};

struct HttpAnswer {
    CURLcode result = CURLE_OK;
    long status = 0;
    std::string headerText;
    std::string body;

    // The value of the last header of that name (any case), trimmed; empty when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

HttpAnswer Fetch(const HttpCall& call);

struct RawAnswer {
    std::string head;
    std::string body;
    // True when the server closed the connection (rather than the wait running out).
    bool closed = false;
};

// Sends the request bytes to address:port and reads until the server closes or the bound passes.
RawAnswer RawExchange(const std::string& address, int port, const std::string& request,
                      std::chrono::milliseconds bound = std::chrono::seconds(10));

// The analytics sender's body for a batch: "data_list=" + percent-encoded base64 of gzip + "&gzip=1".
std::string EncodeAnalyticsBody(const std::string& batch);
std::string GzipBytes(const std::string& bytes);

// A package file with a recognisable byte pattern.
std::string PatternBytes(std::size_t size, unsigned seed = 1);

// One connection kept open by a test, to watch an answer arrive piece by piece.
class RawConnection {
  public:
    RawConnection(const std::string& address, int port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Send(const std::string& bytes);
    // Reads until at least `total` bytes have arrived in all, the server closes or the bound passes.
    const std::string& ReadUntil(std::size_t total, std::chrono::milliseconds bound);
    // True when nothing arrives for the duration (and the connection stays open).
    bool QuietFor(std::chrono::milliseconds duration);
    const std::string& Received() const { return received_; }
    bool Closed() const { return closed_; }

  private:
    int fd_ = -1;
    std::string received_;
    bool closed_ = false;
};
