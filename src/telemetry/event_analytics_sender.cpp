/*
 * Turns a batch of analytics records into a form body and posts it with libcurl to the collectors.
 * Send builds the body once through BatchRequestBody, which gzips the batch with zlib,
 * base64-encodes the result and percent-encodes that. It then hands the same body to
 * PostToCollector for each URL in turn and stops at the first 200 answer. PostToCollector gathers
 * the answer's body and headers through libcurl callbacks into an EvHttpResponse, and every
 * failure it meets becomes status -1 with the reason in the body. libcurl's global state is set up
 * once per process, before the first handle is made.
 */
#include "telemetry/event_analytics_sender.h"

#include <curl/curl.h>
#include <zlib.h>

#include <memory>
#include <mutex>

#include "foundation/base64.h"
#include "net/curl_proxy.h"
#include "net/curl_request.h"
#include "telemetry/event_analytics_messages.h"

namespace event_analytics {

namespace {

// Size of the stack buffer that deflate writes into; larger outputs are appended one chunk at a
// time.
constexpr std::size_t kDeflateChunk = 32768;
// Collectors answer a few bytes; anything far larger is not theirs.
constexpr std::size_t kMaxAnswerBytes = 1u << 20;

struct CurlHandleCloser {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListCloser {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// curl_global_init is not thread-safe, so two first posts on different threads share a single call
// through call_once.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Strips spaces, tabs and line ends from both sides, so " text/html\r\n" becomes "text/html".
std::string Trimmed(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

// libcurl may call this many times for one answer, and each call appends. If it returns fewer
// bytes than it was given, libcurl ends the transfer, and PostToCollector reports that as status
// -1.
std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const std::size_t bytes = size * count;
    if (body->size() + bytes > kMaxAnswerBytes) {
        return 0;  // ends the transfer with a write error
    }
    body->append(data, bytes);
    return bytes;
}

// Called once for each header line, including the status line and the closing blank line.
// "Content-Type: text/plain" stores Content-Type with the value text/plain. "HTTP/1.1 200 OK" has
// no colon, so the whole line becomes a key with the value present. The blank line trims to
// nothing and is skipped. A repeated header keeps its last value.
std::size_t CollectHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* headers = static_cast<std::map<std::string, std::string>*>(user);
    const std::string_view line(data, size * count);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        (*headers)[Trimmed(line.substr(0, colon))] = Trimmed(line.substr(colon + 1));
    } else if (const std::string text = Trimmed(line); !text.empty()) {
        (*headers)[text] = "present";
    }
    return size * count;
}

// Called only after a successful transfer; a failed one keeps the zero defaults.
void ReadTimings(CURL* curl, EvHttpResponse& response) {
    curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &response.totalTime);
    curl_easy_getinfo(curl, CURLINFO_NAMELOOKUP_TIME, &response.nameLookupTime);
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME, &response.connectTime);
    curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME, &response.tlsConnectTime);
    curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME, &response.preTransferTime);
    curl_easy_getinfo(curl, CURLINFO_STARTTRANSFER_TIME, &response.startTransferTime);
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_TIME, &response.redirectTime);
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &response.redirectCount);
}

// Logs the reason and returns it as the body with the default status -1, the same shape as a
// failed transfer.
EvHttpResponse TransportFailure(std::string why) {
    EvMessage(why);
    EvHttpResponse response;
    response.body = std::move(why);
    return response;
}

}  // namespace

// Window bits 31 are 15 plus 16, which makes zlib write a gzip header and trailer instead of a
// zlib stream.
bool GzipText(std::string_view text, std::string& compressed, std::string& error) {
    compressed.clear();
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        error = "deflateInit2 failed while compressing.";
        return false;
    }
    // zlib's input pointer is not const, but deflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    char chunk[kDeflateChunk];
    int code = Z_OK;
    // With Z_FINISH, deflate returns Z_OK while output is still waiting and Z_STREAM_END once all
    // of it is out. The loop therefore drains the stream one chunk at a time and appends only the
    // bytes written into each chunk.
    do {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        code = deflate(&stream, Z_FINISH);
        compressed.append(chunk, sizeof chunk - stream.avail_out);
    } while (code == Z_OK);
    // Any other code means the stream did not finish. The partly compressed output stays in
    // compressed, and the stream is released before returning.
    if (code != Z_STREAM_END) {
        error = "Exception during zlib compression: (" + std::to_string(code) + ") " +
                (stream.msg != nullptr ? stream.msg : "");
        deflateEnd(&stream);
        return false;
    }
    deflateEnd(&stream);
    return true;
}

// Unreserved characters are kept and every other byte is escaped, so the base64 characters +, /
// and = become %2B, %2F and %3D. The reserve assumes that about half the bytes grow to three.
std::string PercentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size() * 3 / 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

bool BatchRequestBody(std::string_view batch, std::string& body, std::string& error) {
    std::string compressed;
    if (!GzipText(batch, compressed, error)) {
        return false;
    }
    // For example, a base64 text "ab+/" gives the body "data_list=ab%2B%2F&gzip=1".
    body = "data_list=" + PercentEncode(Base64Encode(compressed)) + "&gzip=1";
    return true;
}

EvHttpResponse PostToCollector(const std::string& url, const std::string& body, const EvHeaders& headers) {
    InitCurlOnce();
    // The handle and the header list are owned by unique_ptrs, so every early return below cleans
    // them up.
    const std::unique_ptr<CURL, CurlHandleCloser> curl(curl_easy_init());
    if (!curl) {
        return TransportFailure("Couldn't initialize curl handle");
    }
    curl_slist* rawList = nullptr;
    for (const auto& [name, value] : headers) {
        // curl_slist_append returns null on failure without freeing the list built so far, so that
        // list is freed here, before any owner holds it.
        curl_slist* longer = curl_slist_append(rawList, (name + ": " + value).c_str());
        if (longer == nullptr) {
            curl_slist_free_all(rawList);
            return TransportFailure("Couldn't build the header list");
        }
        rawList = longer;
    }
    // This owner is made before the transfer and destroyed after it, so the list stays alive for
    // as long as libcurl uses it.
    const std::unique_ptr<curl_slist, HeaderListCloser> headerList(rawList);

    EvHttpResponse response;
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // libcurl reads the body through this pointer without copying it, so the caller's body must
    // outlive the perform call below. The explicit size lets zero bytes inside the body be sent.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CollectBody);
    // The answer's body and headers are collected straight into the response returned below.
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &CollectHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &response.headers);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, kEvUserAgent);
    // The collector's certificate is checked like every other https peer of the installer.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    if (const std::string caFile = TrustedCaFile(); !caFile.empty()) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, kEvPostTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    std::optional<ProxyServer> proxy;
    // When the proxy cannot be set up, nothing is sent and the post counts as failed.
    if (!ApplyCurlProxy(handle, url, proxy, "event analytics")) {
        return TransportFailure("The proxy cannot be used");
    }

    const CURLcode code = curl_easy_perform(handle);
    // When LogCurlProxyOutcome returns true, the part of the body collected so far is dropped
    // before the outcome is decided.
    if (LogCurlProxyOutcome(handle, proxy, code, "event analytics")) {
        response.body.clear();
    }
    // A failed transfer, including an answer over the size cap, gives status -1 and libcurl's text
    // for the code in place of the body. Its timings are not read.
    if (code != CURLE_OK) {
        response.status = -1;
        response.body = curl_easy_strerror(code);
        return response;
    }
    long status = 0;
    // Any HTTP status is returned as it came; only Send decides that 200 alone counts as accepted.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    ReadTimings(handle, response);
    return response;
}

// The body is encoded once and reused for every URL. With no URLs, last keeps its defaults and the
// log line ends with an empty reason. Otherwise the log names only the answer or error of the last
// URL tried.
bool EvSender::Send(std::string_view batch, const EvHeaders& headers) const {
    std::string body, error;
    if (!BatchRequestBody(batch, body, error)) {
        EvMessage(error);
        return false;
    }
    EvHttpResponse last;
    for (const std::string& url : urls_) {
        last = PostToCollector(url, body, headers);
        if (last.status == 200) {
            return true;
        }
    }
    EvMessage("EventAnalytics SDK send failed: " + last.body);
    return false;
}

}  // namespace event_analytics
