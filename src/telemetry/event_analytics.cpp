#include "telemetry/event_analytics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "foundation/safe_file.h"
#include "telemetry/event_analytics_messages.h"

namespace event_analytics {

namespace {

using utils::EvTime;
using utils::EvValue;
using utils::ObjectNode;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool IsRecordLine(const std::string& line) {
    return !line.empty() && line.front() == '{' && line.back() == '}';
}

// The newest record lines of the file, at most room of them, in file order. The file is never followed
// through a symlink.
std::deque<std::string> ReadStagedRecords(const std::string& path, std::size_t room) {
    std::deque<std::string> records;
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        return records;
    }
    const std::unique_ptr<std::FILE, FileCloser> file(fdopen(fd.get(), "r"));
    if (!file) {
        return records;
    }
    fd.release();  // the stream closes it now
    char* buffer = nullptr;
    std::size_t capacity = 0;
    ssize_t length = 0;
    while ((length = getline(&buffer, &capacity, file.get())) >= 0) {
        std::string line(buffer, static_cast<std::size_t>(length));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        if (!IsRecordLine(line)) {
            continue;
        }
        records.push_back(std::move(line));
        if (records.size() > room) {
            records.pop_front();
        }
    }
    std::free(buffer);
    return records;
}

void TruncateFile(const std::string& path) {
    const UniqueFd fd(open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
}

std::int64_t NowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool CheckProperties(const PropertiesNode& properties) {
    for (const auto& [key, value] : properties.Members()) {
        if (const std::string message = utils::NameCheckMessage(key, "Property Key"); !message.empty()) {
            EvMessage(message);
            return false;
        }
        if (key == "$time" && value.index() != utils::kEvTime) {
            EvMessage("The property '$time' should be DateTime type.");
            return false;
        }
        if (key == "$project" && value.index() != utils::kEvText) {
            EvMessage("The property '$project' should be String type.");
            return false;
        }
    }
    return true;
}

std::unique_ptr<EvSdk>& ProcessClient() {
    static std::unique_ptr<EvSdk> client;
    return client;
}

}  // namespace

EvConsumer::EvConsumer(std::string stagingPath, std::vector<std::string> urls)
    : stagingPath_(std::move(stagingPath)), sender_(std::move(urls)) {}

void EvConsumer::Enqueue(std::string record) {
    std::lock_guard lock(queueLock_);
    if (verbose_) {
        EvVerboseMessage("add record:" + record);
    }
    queue_.push_back(std::move(record));
    if (queue_.size() > kCapacity) {
        queue_.pop_front();
        if (verbose_) {
            EvVerboseMessage("record is full, delete record");
        }
    }
}

void EvConsumer::LoadStaged() {
    std::lock_guard lock(queueLock_);
    LoadStagedLocked();
}

void EvConsumer::LoadStagedLocked() {
    if (!loadPending_) {
        return;
    }
    loadPending_ = false;
    if (stagingPath_.empty()) {
        return;
    }
    if (queue_.size() < kCapacity) {
        std::deque<std::string> staged = ReadStagedRecords(stagingPath_, kCapacity - queue_.size());
        queue_.insert(queue_.begin(), std::make_move_iterator(staged.begin()),
                      std::make_move_iterator(staged.end()));
    }
    TruncateFile(stagingPath_);
}

bool EvConsumer::Flush() {
    LoadStaged();
    std::lock_guard flushing(flushLock_);
    std::vector<std::string> batch;
    EvHeaders headers;
    bool verbose = false;
    {
        std::lock_guard lock(queueLock_);
        if (queue_.empty()) {
            return true;
        }
        const std::size_t count = std::min(queue_.size(), kBatchSize);
        batch.assign(std::make_move_iterator(queue_.begin()),
                     std::make_move_iterator(queue_.begin() + count));
        queue_.erase(queue_.begin(), queue_.begin() + count);
        if (!cookie_.empty()) {
            headers.emplace_back("Cookie", cookie_);
        }
        verbose = verbose_;
    }
    std::string text = "[";
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        text += batch[i];
    }
    text += ']';
    if (verbose) {
        EvVerboseMessage("flush record : " + text);
    }
    const bool sent = sender_.Send(text, headers);
    if (!sent) {
        std::lock_guard lock(queueLock_);
        const std::size_t room = kCapacity - std::min(kCapacity, queue_.size());
        const std::size_t keep = std::min(room, batch.size());
        queue_.insert(queue_.begin(),
                      std::make_move_iterator(batch.end() - static_cast<std::ptrdiff_t>(keep)),
                      std::make_move_iterator(batch.end()));
    }
    return sent;
}

void EvConsumer::SaveStaged() {
    std::lock_guard lock(queueLock_);
    LoadStagedLocked();
    if (stagingPath_.empty()) {
        return;
    }
    std::string text;
    for (const std::string& record : queue_) {
        text += record;
        text += '\n';
    }
    if (!ReplaceFile(stagingPath_, text, 0600)) {
        EvMessage("EventAnalytics SDK could not write " + stagingPath_);
    }
}

std::size_t EvConsumer::Size() const {
    std::lock_guard lock(queueLock_);
    return queue_.size();
}

std::vector<std::string> EvConsumer::Records() const {
    std::lock_guard lock(queueLock_);
    return {queue_.begin(), queue_.end()};
}

void EvConsumer::SetVerbose(bool verbose) {
    std::lock_guard lock(queueLock_);
    verbose_ = verbose;
}

void EvConsumer::SetCookie(std::string cookie) {
    std::lock_guard lock(queueLock_);
    cookie_ = std::move(cookie);
}

EvSdk::EvSdk(std::string distinctId, std::string stagingPath, std::vector<std::string> urls)
    : distinctId_(std::move(distinctId)), consumer_(std::move(stagingPath), std::move(urls)) {
    superProperties_.PutText("$lib", kEvLibName);
    superProperties_.PutText("$lib_version", kEvLibVersion);
}

bool EvSdk::AddEvent(const std::string& type, const std::string& event, const PropertiesNode& properties,
                     const std::string& distinctId, const std::string& originalId) {
    if (!CheckProperties(properties)) {
        return false;
    }
    const bool signup = type == "track_signup";
    const std::string message = signup ? utils::IdCheckMessage(originalId, "Original ID")
                                       : utils::NameCheckMessage(event, "Event Name");
    if (!message.empty()) {
        EvMessage(message);
        return false;
    }

    PropertiesNode recordProperties;
    bool loginId = false;
    {
        std::lock_guard lock(superLock_);
        recordProperties = superProperties_;
        loginId = loginId_;
    }
    recordProperties.MergeFrom(properties);

    std::int64_t time = NowMilliseconds();
    if (const EvValue* given = recordProperties.Find("$time")) {
        if (const auto* at = std::get_if<EvTime>(given)) {
            time = at->seconds * 1000 + at->milliseconds;
        }
        recordProperties.Remove("$time");
    }
    std::optional<std::string> project;
    if (const EvValue* given = recordProperties.Find("$project")) {
        if (const auto* text = std::get_if<std::string>(given)) {
            project = *text;
        }
        recordProperties.Remove("$project");
    }
    if (loginId) {
        recordProperties.PutFlag("$is_login_id", true);
    }

    ObjectNode lib;
    lib.PutText("$lib", kEvLibName);
    lib.PutText("$lib_version", kEvLibVersion);
    lib.PutText("$lib_method", "code");

    ObjectNode record;
    record.PutText("type", type);
    record.PutInteger64("time", time);
    record.PutText("distinct_id", distinctId);
    record.PutObject("properties", recordProperties);
    record.PutObject("lib", lib);
    if (project) {
        record.PutText("project", *project);
    }
    record.PutText("event", event);
    if (signup) {
        record.PutText("original_id", originalId);
    }
    consumer_.Enqueue(record.ToJsonText());
    return true;
}

bool EvSdk::Track(const std::string& event, const PropertiesNode& properties) {
    return AddEvent("track", event, properties, distinctId_, "");
}

void EvSdk::RegisterSuperProperties(const PropertiesNode& properties) {
    std::lock_guard lock(superLock_);
    superProperties_.MergeFrom(properties);
}

void EvSdk::SetLoginId(bool isLoginId) {
    std::lock_guard lock(superLock_);
    loginId_ = isLoginId;
}

bool EvInit(const std::string& stagingPath, const std::vector<std::string>& urls,
            const std::string& distinctId) {
    if (const std::string message = utils::IdCheckMessage(distinctId, "Distinct ID"); !message.empty()) {
        EvMessage(message);
        return false;
    }
    auto& client = ProcessClient();
    if (!client) {
        client = std::make_unique<EvSdk>(distinctId, stagingPath, urls);
    }
    return true;
}

EvSdk* EvInstance() {
    return ProcessClient().get();
}

bool EvTrack(const std::string& event, const PropertiesNode& properties) {
    EvSdk* client = EvInstance();
    return client != nullptr && client->Track(event, properties);
}

bool EvAddEvent(const std::string& type, const std::string& event, const PropertiesNode& properties,
                const std::string& distinctId, const std::string& originalId) {
    EvSdk* client = EvInstance();
    return client != nullptr && client->AddEvent(type, event, properties, distinctId, originalId);
}

bool EvFlush() {
    EvSdk* client = EvInstance();
    return client != nullptr && client->Consumer().Flush();
}

void EvLoadStaged() {
    if (EvSdk* client = EvInstance()) {
        client->Consumer().LoadStaged();
    }
}

void EvShutdown() {
    auto& client = ProcessClient();
    if (client) {
        client->Consumer().SaveStaged();
        client.reset();
    }
}

}  // namespace event_analytics
