/*
 * Serves package files for each configured CDN address. The constructor gives every address an
 * AddressState pointing at its behaviour and counters, and Mount binds a catch-all GET to one
 * address. Answer works in order through the delay, a scripted error, named static XML from the
 * config service, a redirect and the path check. ServeFile then streams the file through a
 * FileBody shaped by the rate limit, stall and cut settings. The scripted faults and ranges are
 * gated by TakeFirst with each setting's first value and the address's own counter.
 */
#include "cdn_service.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>

#include "file_body.h"
#include "host_faults.h"
#include "recorder.h"

namespace {

// The request path (already percent-decoded) as a path below the root, or empty when it would leave it.
std::string FileBelow(const std::string& root, const std::string& path) {
    // Rejects an empty root, a path not starting with '/', and an embedded NUL.
    if (root.empty() || path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
        return {};
    }
    std::size_t start = 1;
    // Walks each segment between slashes, and any segment that is exactly ".." rejects the path.
    // "/a/../b" fails while "/a..b/c" passes.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.compare(start, end - start, "..") == 0) {
            return {};
        }
        start = end + 1;
    }
    return root + path;
}

// The one range of the request resolved against the file size as [first, last]; false when it cannot
// be satisfied. The library's form: -1 stands for a missing bound ("bytes=500-", "bytes=-500").
bool ResolveRange(const httplib::Range& range, std::int64_t size, std::int64_t& first, std::int64_t& last) {
    // Suffix form: "bytes=-500" on a 300-byte file gives 0..299. A zero suffix, or an empty file,
    // cannot be satisfied.
    if (range.first < 0) {
        if (range.second <= 0 || size == 0) {
            return false;
        }
        first = std::max<std::int64_t>(0, size - range.second);
        last = size - 1;
        return true;
    }
    first = range.first;
    // An open or overlong end is clamped to the last byte: "bytes=500-" on 1000 bytes gives
    // 500..999. A first byte at or past the size fails.
    last = range.second < 0 || range.second >= size ? size - 1 : range.second;
    return first < size && first <= last;
}

// The validator nginx gives a static file: its modification time and size in hexadecimal.
std::string EntityTag(std::time_t modified, std::int64_t size) {
    char text[64];
    // For example, modified 0x5f5e100 with size 4096 gives "5f5e100-1000" in quotes.
    std::snprintf(text, sizeof(text), "\"%llx-%llx\"", static_cast<unsigned long long>(modified),
                  static_cast<unsigned long long>(size));
    return text;
}

}  // namespace

CdnService::CdnService(const CdnSettings& settings, const ConfigService& config,
                       const Placeholders& placeholders, const StopSignal& stop)
    : settings_(settings), config_(config), placeholders_(placeholders), stop_(stop) {
    for (const std::string& address : settings_.addresses) {
        auto state = std::make_unique<AddressState>();
        // behaviour points into settings_, which must outlive the service. A repeated address
        // replaces the earlier state.
        state->behaviour = &settings_.BehaviourOf(address);
        addresses_[address] = std::move(state);
    }
}

void CdnService::Mount(httplib::Server& server, const std::string& address) {
    // at() throws for an address that is not in the settings.
    AddressState& state = *addresses_.at(address);
    server.Get(".*", [this, &state](const httplib::Request& request, httplib::Response& response) {
        Answer(request, response, state);
    });
}

void CdnService::Answer(const httplib::Request& request, httplib::Response& response,
                        AddressState& state) const {
    const CdnBehaviour& behaviour = *state.behaviour;
    RequestNotes& notes = CurrentRequestNotes();
    notes.service = "cdn";
    notes.keepBody = false;
    // A fresh counter for each request is handed to FileBody, which holds the same shared counter.
    notes.bytesSent = std::make_shared<std::atomic<std::int64_t>>(0);
    // When WaitFor returns false, the answer is a bare 503.
    if (behaviour.delayMs > 0 && !stop_.WaitFor(std::chrono::milliseconds(behaviour.delayMs))) {
        response.status = 503;
        return;
    }
    if (behaviour.error && TakeFirst(behaviour.error->first, state.errors)) {
        WriteFault(*behaviour.error, response);
        return;
    }
    // Named XML is checked before redirects and files. Its body is kept in the notes and the byte
    // counter is dropped.
    if (config_.ServeNamedStaticXml(request.path, response)) {
        notes.keepBody = true;
        notes.bytesSent.reset();
        return;
    }
    if (behaviour.redirect && Redirect(request, response, *behaviour.redirect)) {
        return;
    }
    const std::string path = FileBelow(behaviour.root, request.path);
    if (path.empty()) {
        response.status = 404;
        notes.note = behaviour.root.empty() ? "no package folder" : "path outside the package folder";
        return;
    }
    ServeFile(request, response, state, path);
}

bool CdnService::Redirect(const httplib::Request& request, httplib::Response& response,
                          const RedirectSettings& redirect) const {
    if (request.path.rfind(redirect.matchPrefix, 0) != 0) {
        return false;
    }
    // path is the full target, query included. suffix is what follows the prefix: with prefix
    // "/old", the path "/old/pkg/a.bin" gives "/pkg/a.bin".
    const std::string location = placeholders_.Expand(
        redirect.location,
        {{"path", request.target}, {"suffix", request.path.substr(redirect.matchPrefix.size())}});
    response.status = redirect.status;
    response.set_header("Location", location);
    CurrentRequestNotes().note = "redirect to " + location;
    return true;
}

void CdnService::ServeFile(const httplib::Request& request, httplib::Response& response, AddressState& state,
                           const std::string& path) const {
    const CdnBehaviour& behaviour = *state.behaviour;
    RequestNotes& notes = CurrentRequestNotes();
    // A HEAD request still gets the headers, but stalls and cuts apply only when a body is sent.
    const bool sendsBody = request.method != "HEAD";
    BodyShape shape;
    shape.rateLimit = behaviour.rateLimit;
    if (sendsBody && behaviour.stall && TakeFirst(behaviour.stall->first, state.stalls)) {
        shape.stallAfter = behaviour.stall->afterBytes;
        shape.stallSeconds = behaviour.stall->seconds;
    }
    if (sendsBody && behaviour.cut && TakeFirst(behaviour.cut->first, state.cuts)) {
        shape.cutAfter = behaviour.cut->afterBytes;
    }
    std::shared_ptr<FileBody> body = FileBody::Open(path, shape, stop_, notes.bytesSent);
    if (!body) {
        response.status = 404;
        notes.note = "no such package file";
        return;
    }
    const std::int64_t size = body->Size();
    response.set_header("Last-Modified", HttpDate(body->Modified()));
    response.set_header("ETag", EntityTag(body->Modified(), size));
    if (!behaviour.contentEncoding.empty()) {
        response.set_header("Content-Encoding", behaviour.contentEncoding);
    }
    // The library applies the request's ranges on its own; where this address serves whole bodies, or
    // has resolved the range itself, it rewrites them. The request object is the library's own
    // per-connection working copy, handed to handlers as const only by convention.
    auto& ranges = const_cast<httplib::Request&>(request).ranges;
    const std::string& type = behaviour.contentType;

    // Chunked delivery happens only on HTTP/1.1, and it always sends the whole file with 200,
    // ignoring any range.
    if (behaviour.chunked && request.version == "HTTP/1.1") {
        ranges.clear();
        response.status = 200;
        response.set_chunked_content_provider(type, [body](std::size_t offset, httplib::DataSink& sink) {
            return body->ProvideChunked(offset, sink);
        });
        return;
    }
    // A range is honoured only when ranges are enabled, exactly one range is asked for, and
    // rangesFirst is negative or TakeFirst allows it. Several ranges get the whole file.
    const bool ranged = behaviour.ranges && ranges.size() == 1 &&
                        (behaviour.rangesFirst < 0 || TakeFirst(behaviour.rangesFirst, state.ranged));
    std::int64_t first = 0;
    std::int64_t last = size - 1;
    if (ranged && !ResolveRange(ranges.front(), size, first, last)) {
        ranges.clear();
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        notes.note = "range not satisfiable";
        return;
    }
    // rangeCap shortens the part: first 0 with cap 1000 gives last 999.
    if (ranged && behaviour.rangeCap > 0) {
        last = std::min(last, first + behaviour.rangeCap - 1);
    }
    if (ranged) {
        // The resolved range is written back so the library sends exactly these bytes.
        ranges.front() = {static_cast<ssize_t>(first), static_cast<ssize_t>(last)};
    } else {
        ranges.clear();
    }
    response.status = ranged ? 206 : 200;
    if (size == 0) {
        // The library takes a provider of length 0 for one without a length (and would omit the size).
        response.set_content("", type.c_str());
        return;
    }
    // The provider captures the body's shared pointer, so the file stays open while the library
    // streams after the handler has returned.
    response.set_content_provider(static_cast<std::size_t>(size), type,
                                  [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      return body->Provide(offset, length, sink);
                                  });
}
