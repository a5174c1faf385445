#include "recorder.h"

#include <cstdio>

RequestNotes& CurrentRequestNotes() {
    thread_local RequestNotes notes;
    return notes;
}

void AttachRecorder(httplib::Server& server, RequestLog& log, std::string defaultService, bool echo) {
    server.set_pre_routing_handler([&log](const httplib::Request&, httplib::Response&) {
        CurrentRequestNotes() = RequestNotes{};
        CurrentRequestNotes().seq = log.NextSeq();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_logger([&log, service = std::move(defaultService), echo](const httplib::Request& request,
                                                                        const httplib::Response& response) {
        RequestNotes notes = std::move(CurrentRequestNotes());
        CurrentRequestNotes() = RequestNotes{};
        if (notes.skip) {
            return;
        }
        LoggedRequest record;
        record.seq = notes.seq;
        record.service = notes.service.empty() ? service : notes.service;
        record.localAddress = request.local_addr;
        record.localPort = request.local_port;
        record.remoteAddress = request.remote_addr;
        record.remotePort = request.remote_port;
        record.method = request.method;
        record.target = request.target;
        record.path = request.path;
        record.version = request.version;
        record.headers.assign(request.headers.begin(), request.headers.end());
        record.keepBody = notes.keepBody;
        if (notes.keepBody) {
            record.body = request.body;
            for (const auto& [field, file] : request.files) {
                record.files.push_back(LoggedUpload{field, file.filename, file.content_type, file.content});
            }
        }
        record.status = response.status;
        if (notes.bytesSent) {
            record.range = request.get_header_value("Range");
            record.bytesSent = notes.bytesSent->load();
        }
        record.analytics = std::move(notes.analytics);
        record.note = std::move(notes.note);
        if (echo) {
            std::fprintf(stderr, "[emulator] %s %s:%d %s %s -> %d%s%s\n", record.service.c_str(),
                         record.localAddress.c_str(), record.localPort, record.method.c_str(),
                         record.target.c_str(), record.status, record.note.empty() ? "" : " ",
                         record.note.c_str());
        }
        log.Add(std::move(record));
    });
}
