// The analytics client: checks events, turns each into one JSON record, keeps the records in a bounded
// queue that outlives the process through a staging file, and sends them in batches. Its messages go to
// the installer's log (event_analytics_messages.h), never to the process's standard streams.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "telemetry/event_analytics_node.h"
#include "telemetry/event_analytics_sender.h"

namespace event_analytics {

inline constexpr char kEvLibName[] = "cpp";
inline constexpr char kEvLibVersion[] = "0.8";

// The record queue, its staging file and the sender. Without a staging path the records live only as long
// as the consumer.
class EvConsumer {
  public:
    static constexpr std::size_t kCapacity = 100;
    static constexpr std::size_t kBatchSize = 30;

    EvConsumer(std::string stagingPath, std::vector<std::string> urls);
    EvConsumer(const EvConsumer&) = delete;
    EvConsumer& operator=(const EvConsumer&) = delete;

    // Appends a record; beyond the capacity the oldest record goes.
    void Enqueue(std::string record);
    // Once per consumer: puts the records of the staging file (the newest that fit) in front of the queue
    // and empties the file.
    void LoadStaged();
    // Sends up to kBatchSize records from the front; on failure they go back to the front (the newest of
    // them when the queue has filled up meanwhile). True when there was nothing to send or it was sent.
    bool Flush();
    // Writes every queued record (after LoadStaged) to the staging file, one per line, replacing it.
    void SaveStaged();

    std::size_t Size() const;
    std::vector<std::string> Records() const;
    void SetVerbose(bool verbose);
    void SetCookie(std::string cookie);

  private:
    void LoadStagedLocked();

    const std::string stagingPath_;
    EvSender sender_;
    mutable std::mutex queueLock_;
    std::mutex flushLock_;  // one flush at a time
    std::deque<std::string> queue_;
    bool loadPending_ = true;
    bool verbose_ = false;
    std::string cookie_;
};

// The client: super properties sent with every event, the distinct id and the consumer.
class EvSdk {
  public:
    EvSdk(std::string distinctId, std::string stagingPath, std::vector<std::string> urls);

    // Checks and queues one record; type is "track" or "track_signup". False, with the reason in the log,
    // when a property key, "$time", "$project", the event name or the original id is not acceptable.
    bool AddEvent(const std::string& type, const std::string& event, const PropertiesNode& properties,
                  const std::string& distinctId, const std::string& originalId);
    // AddEvent("track") with this client's distinct id.
    bool Track(const std::string& event, const PropertiesNode& properties);
    // Sets (replacing equal keys) properties sent with every later event.
    void RegisterSuperProperties(const PropertiesNode& properties);
    void SetLoginId(bool isLoginId);

    EvConsumer& Consumer() { return consumer_; }
    const std::string& DistinctId() const { return distinctId_; }

  private:
    mutable std::mutex superLock_;  // the installer refreshes super properties while events are tracked
    PropertiesNode superProperties_;
    bool loginId_ = false;
    const std::string distinctId_;
    EvConsumer consumer_;
};

// ---- The process's one client ---------------------------------------------------------------------------
// Creates the client unless there is one; false when the distinct id is empty or longer than 255 bytes.
bool EvInit(const std::string& stagingPath, const std::vector<std::string>& urls,
            const std::string& distinctId);
// Null before EvInit and after EvShutdown.
EvSdk* EvInstance();
// Track on the process's client; false without one.
bool EvTrack(const std::string& event, const PropertiesNode& properties);
bool EvAddEvent(const std::string& type, const std::string& event, const PropertiesNode& properties,
                const std::string& distinctId, const std::string& originalId);
bool EvFlush();
void EvLoadStaged();
// Saves the queue to the staging file and ends the client. Nothing else may use it at the same time.
void EvShutdown();

}  // namespace event_analytics
