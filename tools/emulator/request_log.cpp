#include "request_log.h"

#include <algorithm>

#include "json_util.h"

namespace {

JsonPtr RecordToNode(const LoggedRequest& record) {
    JsonPtr node(cJSON_CreateObject());
    cJSON* object = node.get();
    AddNumber(object, "seq", static_cast<std::int64_t>(record.seq));
    AddText(object, "service", record.service);
    AddText(object, "local_address", record.localAddress);
    AddNumber(object, "local_port", record.localPort);
    AddText(object, "remote_address", record.remoteAddress);
    AddNumber(object, "remote_port", record.remotePort);
    AddBytes(object, "method", record.method);
    AddBytes(object, "target", record.target);
    AddBytes(object, "path", record.path);
    AddBytes(object, "version", record.version);
    cJSON* headers = cJSON_AddArrayToObject(object, "headers");
    for (const auto& [name, value] : record.headers) {
        // Header bytes are whatever the client sent; only text survives as a JSON string.
        cJSON* pair = cJSON_CreateArray();
        cJSON_AddItemToArray(pair, cJSON_CreateString(IsJsonSafeText(name) ? name.c_str() : "?"));
        cJSON_AddItemToArray(pair, cJSON_CreateString(IsJsonSafeText(value) ? value.c_str() : "?"));
        cJSON_AddItemToArray(headers, pair);
    }
    AddNumber(object, "status", record.status);
    if (record.keepBody) {
        AddNumber(object, "body_size", static_cast<std::int64_t>(record.body.size()));
        AddBytes(object, "body", record.body);
    }
    if (!record.files.empty()) {
        cJSON* files = cJSON_AddArrayToObject(object, "files");
        for (const LoggedUpload& file : record.files) {
            cJSON* item = cJSON_CreateObject();
            AddBytes(item, "field", file.field);
            AddBytes(item, "file_name", file.fileName);
            AddBytes(item, "content_type", file.contentType);
            AddNumber(item, "size", static_cast<std::int64_t>(file.content.size()));
            AddBytes(item, "content", file.content);
            cJSON_AddItemToArray(files, item);
        }
    }
    if (record.bytesSent >= 0) {
        AddBytes(object, "range", record.range);
        AddNumber(object, "bytes_sent", record.bytesSent);
    }
    if (record.analytics.present) {
        cJSON* analytics = cJSON_AddObjectToObject(object, "analytics");
        cJSON_AddBoolToObject(analytics, "gzip", record.analytics.gzip);
        AddBytes(analytics, "batch", record.analytics.batch);
        cJSON* records = cJSON_AddArrayToObject(analytics, "records");
        for (const std::string& text : record.analytics.records) {
            cJSON_AddItemToArray(records, cJSON_CreateString(IsJsonSafeText(text) ? text.c_str() : ""));
        }
        AddText(analytics, "error", record.analytics.error);
    }
    if (!record.note.empty()) {
        AddText(object, "note", record.note);
    }
    return node;
}

}  // namespace

std::string RecordToJson(const LoggedRequest& record) {
    return PrintJson(RecordToNode(record).get());
}

RequestLog::RequestLog(const std::string& jsonLinesPath) {
    if (!jsonLinesPath.empty()) {
        file_.reset(std::fopen(jsonLinesPath.c_str(), "ae"));
        fileOk_ = file_ != nullptr;
    }
}

std::uint64_t RequestLog::NextSeq() {
    std::lock_guard<std::mutex> lock(mutex_);
    return nextSeq_++;
}

void RequestLog::Add(LoggedRequest record) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (record.seq == 0) {
        record.seq = nextSeq_++;
    }
    if (file_) {
        const std::string line = RecordToJson(record) + "\n";
        std::fwrite(line.data(), 1, line.size(), file_.get());
        std::fflush(file_.get());
    }
    const auto later =
        std::upper_bound(records_.begin(), records_.end(), record.seq,
                         [](std::uint64_t seq, const LoggedRequest& other) { return seq < other.seq; });
    records_.insert(later, std::move(record));
}

std::string RequestLog::ToJson(const std::string& service, std::uint64_t sinceSeq) const {
    JsonPtr array(cJSON_CreateArray());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const LoggedRequest& record : records_) {
            if (record.seq > sinceSeq && (service.empty() || record.service == service)) {
                cJSON_AddItemToArray(array.get(), RecordToNode(record).release());
            }
        }
    }
    return PrintJson(array.get());
}

void RequestLog::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
}
