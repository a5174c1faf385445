// Hooks a server's request handling into the request log. Handlers add what only they know (the service
// that answered, a note, the CDN's byte count, the decoded analytics batch) to the notes of the request
// in flight; the server's logger, which runs once the answer is written (or has failed), turns request,
// answer and notes into one record.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "http_server.h"
#include "request_log.h"

struct RequestNotes {
    // Arrival number from the request log; 0 when the request never reached routing (unreadable).
    std::uint64_t seq = 0;
    // Empty: the service of the listener that received the request.
    std::string service;
    std::string note;
    bool skip = false;
    bool keepBody = true;
    std::shared_ptr<std::atomic<std::int64_t>> bytesSent;
    DecodedBatch analytics;
};

// The notes of the request that the calling worker thread is handling: the server runs a request from
// routing to logging on one thread.
RequestNotes& CurrentRequestNotes();

void AttachRecorder(httplib::Server& server, RequestLog& log, std::string defaultService, bool echo);
