// The worker that hands the installer's events to the analytics client one at a time and posts each right
// away. Events may be queued from any thread, also before the client is started; they wait until it is.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "telemetry/event_analytics_node.h"
#include "telemetry/installer_events.h"

class EventReporter {
  public:
    // How long StopEventWorker waits for the worker.
    static constexpr std::chrono::milliseconds kStopBound{5000};

    static EventReporter& Instance();
    // Joins the worker and saves what the client holds (ShutdownAnalytics).
    ~EventReporter();
    EventReporter(const EventReporter&) = delete;
    EventReporter& operator=(const EventReporter&) = delete;

    void Queue(std::string name, event_analytics::PropertiesNode properties);
    void SetProduct(const AnalyticsProductInfo& info);
    void Init(const std::string& project, const std::string& tid);
    std::string ProductId() const;
    void Stop();
    void Shutdown();
    // Waits until the worker has handed every event queued so far to the client (and posted it, unless
    // posting is off), at most for bound. False at once when the client is not started or no worker runs:
    // then nothing would come of waiting.
    bool WaitUntilHandedOver(std::chrono::milliseconds bound);

  private:
    EventReporter();
    void WorkerLoop();
    // Waits for the wake signal and consumes it.
    void WaitForWake();
    bool PostingOn() const;

    mutable std::mutex lock_;  // everything below
    std::condition_variable wakeSignal_;
    std::condition_variable workerEnded_;
    std::condition_variable handedOver_;
    // Events queued and events the worker is done with, since the process started.
    std::uint64_t queuedCount_ = 0;
    std::uint64_t handedOverCount_ = 0;
    bool wake_ = false;
    bool started_ = false;
    bool stopRequested_ = false;
    // Set at shutdown: the worker hands over what is pending without posting it, so the records go to
    // the staging file instead of holding up the exit.
    bool postingOff_ = false;
    bool workerRunning_ = false;
    std::thread worker_;
    std::vector<std::pair<std::string, event_analytics::PropertiesNode>> pending_;
    AnalyticsProductInfo product_;
};
