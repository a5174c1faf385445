/*
 * Collects installer events from any thread and hands them to the analytics client on one worker
 * thread. Queue appends events under the lock and starts the worker on first use. The worker holds
 * every event until Init has started the client and registered the common properties; then it
 * tracks each event, loads staged records and flushes them. Counts of queued and handed-over
 * events let callers wait for the queue to drain. Stop, Shutdown and the destructor end the worker
 * before the client, and one mutex guards all shared fields while condition variables wake the
 * worker and those waiting on it.
 */
#include "telemetry/event_reporter.h"

#include <cstdio>

#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "foundation/text_number.h"
#include "foundation/threads.h"
#include "platform/locale_id.h"
#include "platform/system_queries.h"
#include "telemetry/analytics_endpoints.h"
#include "telemetry/event_analytics.h"
#include "telemetry/report_system_values.h"

using event_analytics::PropertiesNode;

namespace {

// "major.minor" of the operating system's version.
std::string OsMajorMinor() {
    // Reads the leading two numbers. When parsing fails the zeros stay, so "10.0.19045" gives
    // "10.0" and an empty text gives "0.0".
    const std::string full = OsVersionText();
    int major = 0, minor = 0;
    std::sscanf(full.c_str(), "%d.%d", &major, &minor);
    return std::to_string(major) + "." + std::to_string(minor);
}

// The language of the user's interface locale ("it" for "it_IT.UTF-8"); empty without one.
std::string OsLanguage() {
    const std::string locale = UserPosixLocale();
    // Cuts at the first territory, codeset or modifier separator; without one, the whole locale is
    // the language. The C and POSIX locales name no language.
    const std::string language = locale.substr(0, locale.find_first_of("_-.@"));
    return language == "C" || language == "POSIX" ? std::string() : language;
}

std::string DownloaderVersionText() {
    const std::u16string version = OwnFileVersion();
    // Falls back to a fixed version text when the file reports none.
    return version.empty() ? "3.0.5" : WideToAnsi(version);
}

// Init registers these as the client's super properties. A text that PutText refuses is logged and
// left out.
PropertiesNode OsProperties(const std::string& tid) {
    PropertiesNode properties;
    properties.PutText("tid", tid);
    properties.PutText("ostype", "windows");
    properties.PutText("os_version", OsMajorMinor());
    properties.PutInteger("osbit", IsWow64() ? 64 : 32);
    properties.PutText("oslang", OsLanguage());
    // Whole hours east of UTC, cut toward zero.
    properties.PutInteger("oszone", StandardUtcOffsetSeconds() / 3600);
    return properties;
}

}  // namespace

// A function-local static, built on the first call and destroyed at exit, when its destructor runs
// Shutdown.
EventReporter& EventReporter::Instance() {
    static EventReporter reporter;
    return reporter;
}

// The client's own process-wide state must outlive this object, whose destructor still saves through it:
// asking for it here makes it constructed first and so destroyed last.
EventReporter::EventReporter() {
    event_analytics::EvInstance();
}

EventReporter::~EventReporter() {
    Shutdown();
}

// The first event starts the worker. After a Stop, no worker is started until Shutdown resets the
// state, but events queued in that time still wait in pending_ and count as queued.
void EventReporter::Queue(std::string name, PropertiesNode properties) {
    std::lock_guard lock(lock_);
    pending_.emplace_back(std::move(name), std::move(properties));
    ++queuedCount_;
    if (!worker_.joinable() && !stopRequested_) {
        workerRunning_ = true;
        worker_ = StartThread([this] { WorkerLoop(); });
    }
    // wake_ is set as well as notified, so a worker that is not yet waiting still sees the wake
    // when it gets there.
    wake_ = true;
    wakeSignal_.notify_one();
}

void EventReporter::SetProduct(const AnalyticsProductInfo& info) {
    std::lock_guard lock(lock_);
    product_ = info;
}

std::string EventReporter::ProductId() const {
    std::lock_guard lock(lock_);
    return product_.productId;
}

// The slow start of the client runs outside the lock, on a copy of the product info, so Queue is
// not blocked by it. A later call after a successful start skips EvInit and registers only the
// product properties again.
void EventReporter::Init(const std::string& project, const std::string& tid) {
    AnalyticsProductInfo product;
    bool started = false;
    {
        std::lock_guard lock(lock_);
        product = product_;
        started = started_;
    }
    if (!started) {
        const std::string distinctId = WideToAnsi(GetOrCreateClientSign(Utf8ToWide(product.brand)));
        const AnalyticsEndpoints endpoints = CurrentAnalyticsEndpoints();
        // Both URLs carry the project, and they are listed in this order: primary first, then
        // secondary.
        const std::vector<std::string> urls = {
            JoinUrl(endpoints.collectorPrimary, "/ea?project=" + project),
            JoinUrl(endpoints.collectorSecondary, "/ea?project=" + project)};
        // Without a private temporary folder the records are not kept across runs, rather than written
        // to a path relative to wherever the process was started.
        const std::u16string tempFolder = TempFolder();
        const std::string stagingPath =
            tempFolder.empty() ? std::string() : WideToAnsi(tempFolder) + "kiv_events";
        // On false the function returns below with started_ still false, so queued events keep
        // waiting and a later Init call tries again.
        started = event_analytics::EvInit(stagingPath, urls, distinctId);
        LogInfo("analytics init tid=[%s], result=[%d].", tid.c_str(), started ? 1 : 0);
        if (started) {
            event_analytics::EvSdk* client = event_analytics::EvInstance();
            client->Consumer().SetVerbose(false);
            client->RegisterSuperProperties(OsProperties(tid));
        }
    }
    if (!started) {
        return;
    }
    PropertiesNode productProperties;
    productProperties.PutText("downloader_ver", DownloaderVersionText());
    productProperties.PutInteger64("pid", LeadingInteger64(product.productId));
    productProperties.PutText("pver", product.version);
    productProperties.PutText("psource", product.channel);
    productProperties.PutText("pbrand", product.brand);
    productProperties.PutText("plang", product.langCode);
    event_analytics::EvInstance()->RegisterSuperProperties(productProperties);
    // Only now may the worker run the events that wait: they all get every common property.
    std::lock_guard lock(lock_);
    started_ = true;
    wake_ = true;
    wakeSignal_.notify_one();
}

// The predicate covers spurious wake-ups and a wake set before the wait began. Clearing wake_
// afterwards lets one wake cover any number of queued events.
void EventReporter::WaitForWake() {
    std::unique_lock lock(lock_);
    wakeSignal_.wait(lock, [this] { return wake_; });
    wake_ = false;
}

bool EventReporter::PostingOn() const {
    std::lock_guard lock(lock_);
    return !postingOff_;
}

// Each pass waits for a wake, takes the whole pending list at once and works through it without
// the lock, so Queue can keep adding meanwhile.
void EventReporter::WorkerLoop() {
    for (;;) {
        WaitForWake();
        std::vector<std::pair<std::string, PropertiesNode>> taken;
        {
            std::lock_guard lock(lock_);
            // Before Init has started the client, events stay queued. Only a stop request ends the
            // thread at this point, and it leaves them unhandled.
            if (!started_) {
                if (stopRequested_) {
                    break;
                }
                continue;
            }
            taken.swap(pending_);
        }
        for (const auto& [name, properties] : taken) {
            LogInfo("analytics, event=[%s].", name.c_str());
            event_analytics::EvTrack(name, properties);
            event_analytics::EvLoadStaged();
            event_analytics::EvSdk* client = event_analytics::EvInstance();
            // Posting is skipped once Shutdown has turned it off, or when the consumer holds
            // nothing. A failed flush is only logged, and the event still counts as handed over.
            if (PostingOn() && client != nullptr && client->Consumer().Size() > 0 &&
                !event_analytics::EvFlush()) {
                LogError("analytics flush failed! event=[%s]", name.c_str());
            }
            std::lock_guard lock(lock_);
            // Counted for each event after its flush, so WaitUntilHandedOver returns only once
            // that event's post has ended.
            ++handedOverCount_;
            handedOver_.notify_all();
        }
        std::lock_guard lock(lock_);
        // The thread ends only when a stop was requested and nothing is waiting; otherwise another
        // pass follows.
        if (stopRequested_ && pending_.empty()) {
            break;
        }
        if (!pending_.empty()) {
            wake_ = true;  // queued meanwhile, or by a stop that came between
        }
    }
    LogInfo("analytics, exit thread.");
    std::lock_guard lock(lock_);
    // Cleared under the lock together with the notify, so Stop's timed wait sees it.
    workerRunning_ = false;
    workerEnded_.notify_all();
}

// Waits at most kStopBound for the worker to end, and only then moves the thread out and joins it
// after releasing the lock. If the bound passes, worker_ keeps the thread for Shutdown to join.
void EventReporter::Stop() {
    std::unique_lock lock(lock_);
    stopRequested_ = true;
    if (!worker_.joinable()) {
        return;
    }
    wake_ = true;
    wakeSignal_.notify_one();
    if (workerEnded_.wait_for(lock, kStopBound, [this] { return !workerRunning_; })) {
        std::thread ended = std::move(worker_);
        lock.unlock();
        ended.join();
    }
}

// Without a started, running worker nothing will change the counts, so it answers at once whether
// every queued event was handed over. Otherwise it waits until the count reaches the number queued
// at this call, not counting events queued later. It returns false when the bound passes first.
bool EventReporter::WaitUntilHandedOver(std::chrono::milliseconds bound) {
    std::unique_lock lock(lock_);
    if (!started_ || !workerRunning_) {
        return pending_.empty() && handedOverCount_ == queuedCount_;
    }
    const std::uint64_t target = queuedCount_;
    return handedOver_.wait_for(lock, bound, [&] { return handedOverCount_ >= target; });
}

// Stop may give up after kStopBound. Turning posting off and then joining without a bound makes
// the worker skip any further flushes and end.
void EventReporter::Shutdown() {
    Stop();
    std::thread worker;
    bool started = false;
    {
        std::lock_guard lock(lock_);
        postingOff_ = true;
        wake_ = true;
        wakeSignal_.notify_one();
        worker = std::move(worker_);
        started = started_;
    }
    // A worker still posting ends within its last post's time-out and hands over the rest unposted.
    if (worker.joinable()) {
        worker.join();
    }
    // The client is shut down only if Init started it, and only after the worker can no longer
    // call into it.
    if (started) {
        event_analytics::EvShutdown();
    }
    // The state is reset, so a later Queue starts a new worker and a later Init starts the client
    // again.
    std::lock_guard lock(lock_);
    started_ = false;
    stopRequested_ = false;
    postingOff_ = false;
    wake_ = false;
    pending_.clear();
    // What was queued and never handed over is gone with the client; the counts start afresh with it.
    queuedCount_ = 0;
    handedOverCount_ = 0;
}
