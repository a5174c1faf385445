/*
 * Client helpers for the emulator's tests. Fetch drives one libcurl easy handle from an HttpCall
 * and sends both body and raw header bytes through the same Append callback; HttpAnswer's lookups
 * then scan that header text line by line. RawExchange and RawConnection use plain TCP with
 * poll-bounded reads: the first collects until the server closes or the deadline passes, and the
 * second keeps adding to one buffer across calls on a connection that stays open.
 * EncodeAnalyticsBody builds on GzipBytes, then base64, then percent-encoding, and PatternBytes
 * gives the same bytes for the same seed and size every time.
 */
#include "test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "foundation/base64.h"

namespace {

// libcurl body and header callback: adds size*count bytes to the std::string passed as user data.
// Returning the full count tells libcurl that every byte was taken; a smaller return would abort
// the transfer.
std::size_t Append(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Splits the text at CRLF and compares a case-insensitive "name:" prefix. It keeps scanning after
// a match, so the last occurrence wins: when redirects are followed, the headers of every response
// build up in headerText and the final one's value is returned.
bool FindHeader(const std::string& headerText, const std::string& name, std::string& value) {
    const std::string wanted = Lower(name) + ":";
    bool found = false;
    std::size_t start = 0;
    while (start < headerText.size()) {
        // A last line without CRLF ends at the text's end, and start then passes size, which ends
        // the loop.
        const std::size_t end = std::min(headerText.find("\r\n", start), headerText.size());
        const std::string line = headerText.substr(start, end - start);
        if (Lower(line.substr(0, wanted.size())) == wanted) {
            value = line.substr(wanted.size());
            // If the value is all spaces, find_first_not_of gives npos and the whole value is
            // erased. The trailing trim then sees npos, and npos + 1 wraps to 0, which leaves it
            // empty.
            value.erase(0, value.find_first_not_of(' '));
            value.erase(value.find_last_not_of(" \t") + 1);
            found = true;
        }
        start = end + 2;
    }
    return found;
}

}  // namespace

std::string HttpAnswer::Header(const std::string& name) const {
    std::string value;
    FindHeader(headerText, name, value);
    return value;
}

bool HttpAnswer::HasHeader(const std::string& name) const {
    std::string value;
    return FindHeader(headerText, name, value);
}

HttpAnswer Fetch(const HttpCall& call) {
    HttpAnswer answer;
    // The deleter frees the easy handle on every return path.
    const std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    curl_slist* headers = nullptr;
    for (const std::string& header : call.headers) {
        headers = curl_slist_append(headers, header.c_str());
    }
    curl_mime* form = nullptr;
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, call.url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, Append);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &answer.headerText);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, call.timeoutMs);
    // Keeps libcurl from using signals for its timeouts.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, call.followRedirects ? 1L : 0L);
    if (!call.caFile.empty()) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, call.caFile.c_str());
    }
    // Any method other than HEAD or POST is sent as a plain GET.
    if (call.method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (call.method == "POST" && !call.uploadFile.empty()) {
        form = curl_mime_init(handle);
        curl_mimepart* part = curl_mime_addpart(form);
        curl_mime_name(part, "file");
        curl_mime_filedata(part, call.uploadFile.c_str());
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, form);
    } else if (call.method == "POST") {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, call.body.c_str());
        // Passing the size explicitly sends the whole body, even when it contains NUL bytes.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(call.body.size()));
    }
    // The CURLcode is kept even on failure. If no response arrived, status stays 0.
    answer.result = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_mime_free(form);
    curl_slist_free_all(headers);
    return answer;
}

RawAnswer RawExchange(const std::string& address, int port, const std::string& request,
                      std::chrono::milliseconds bound) {
    RawAnswer answer;
    // If the socket, connect or a full send fails, an empty answer comes back with closed false.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &target.sin_addr);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        if (fd >= 0) {
            ::close(fd);
        }
        return answer;
    }
    // One deadline covers all the reads, not each wait.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string bytes;
    char buffer[65536];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{fd, POLLIN, 0};
        // A timeout or a poll error ends reading with closed still false. For example, a server
        // that answers but keeps the connection open ends the read after the full bound.
        if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        // recv returning 0 (orderly close) or an error counts as closed.
        if (got <= 0) {
            answer.closed = true;
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    // Head is everything before the first blank line. With no blank line, head gets all the bytes
    // and body is empty.
    const std::size_t end = bytes.find("\r\n\r\n");
    answer.head = bytes.substr(0, end);
    answer.body = end == std::string::npos ? std::string() : bytes.substr(end + 4);
    return answer;
}

std::string GzipBytes(const std::string& bytes) {
    z_stream stream{};
    // A windowBits of 31 (15 + 16) selects the gzip wrapper instead of zlib's. The level is 9 and
    // memLevel is 8.
    deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    char chunk[32768];
    int result = Z_OK;
    // With Z_FINISH, deflate returns Z_OK while output is still pending and Z_STREAM_END when it
    // is done. Each pass appends what the chunk received.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof(chunk);
        result = deflate(&stream, Z_FINISH);
        out.append(chunk, sizeof(chunk) - stream.avail_out);
    }
    deflateEnd(&stream);
    return out;
}

std::string EncodeAnalyticsBody(const std::string& batch) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : Base64Encode(GzipBytes(batch))) {
        // Unreserved URL characters pass through. Base64's '+', '/' and '=' are escaped; for
        // example, '+' is 0x2B, which becomes kHex[2], kHex[11], giving "%2B".
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return "data_list=" + encoded + "&gzip=1";
}

std::string PatternBytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // Multiplying the seed spreads nearby seeds apart before the linear congruential steps.
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // Uses the top byte, because the low bits of a power-of-two-modulus LCG repeat with short
        // periods.
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

RawConnection::RawConnection(const std::string& address, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &target.sin_addr);
    // A failed connect leaves fd_ at -1. Send then returns false, ReadUntil returns received_
    // unchanged, and QuietFor returns false.
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool RawConnection::Send(const std::string& bytes) {
    return fd_ >= 0 &&
           ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

const std::string& RawConnection::ReadUntil(std::size_t total, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    char buffer[65536];
    // received_ builds up across calls and total counts all of it. For example, ReadUntil(100)
    // followed by ReadUntil(250) reads at most 150 more bytes.
    while (fd_ >= 0 && !closed_ && received_.size() < total) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        // The read is capped at the bytes still wanted, so nothing past total is consumed and
        // later bytes stay in the socket for the next call.
        const ssize_t got = ::recv(fd_, buffer, std::min(sizeof(buffer), total - received_.size()), 0);
        if (got <= 0) {
            closed_ = true;
            break;
        }
        received_.append(buffer, static_cast<std::size_t>(got));
    }
    return received_;
}

bool RawConnection::QuietFor(std::chrono::milliseconds duration) {
    pollfd wait{fd_, POLLIN, 0};
    // poll returns 0 only on timeout. Arriving data or a hangup both make it positive, which gives
    // false.
    return fd_ >= 0 && ::poll(&wait, 1, static_cast<int>(duration.count())) == 0;
}
