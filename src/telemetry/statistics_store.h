// The run's statistics: named values, CDN usage, remarks, the dependent products' records and the crash
// record, gathered from every thread and turned into one report at the end of the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// What is known about one dependent product's download and installation. Times are UNIX seconds.
struct BindTaskStat {
    std::uint8_t forced = 0;
    std::int32_t downloadStart = 0;
    std::int32_t downloadEnd = 0;
    std::int32_t downloadFailure = 0;  // 0 = success
    std::int32_t installStart = 0;
    std::int32_t installEnd = 0;
    std::int32_t installFailure = 0;  // 0 = success
    std::string version;
    std::u16string packageMd5;
};

// Where the process crashed, filled by the crash handler before it sends the report.
struct CrashRecord {
    bool crashed = false;
    std::uint32_t code = 0;
    std::uint64_t address =
        0;  // 64 bits: a 64-bit process's addresses do not fit the 32 the format began with
    std::uint32_t sectionOffset = 0;
    std::u16string moduleFile = u"-";
    std::u16string sectionName = u"-";
};

class StatStore {
  public:
    using ValueMap = std::map<std::string, std::string, std::less<>>;
    using CountTable = std::map<std::u16string, std::uint32_t, std::less<>>;

    static constexpr std::size_t kMaxEventRemarks = 100;
    static constexpr std::size_t kMaxEventRemarkLength = 256;

    // Starts the run's clock now; the report base URL is the build's configuration server.
    StatStore();
    StatStore(const StatStore&) = delete;
    StatStore& operator=(const StatStore&) = delete;

    // Named values (lock V). Text is stored in the narrow encoding; numbers as unsigned decimal.
    void SetText(std::string_view key, std::u16string_view value);
    void SetNumber(std::string_view key, std::uint32_t value);
    // Only the low 32 bits are reported, as the receiver expects.
    void SetNumber64(std::string_view key, std::int64_t value);
    // Empty when the key was never set.
    std::string Get(std::string_view key) const;
    ValueMap Values() const;

    // The report's target and the analytics tracking id; kept under lock V so that the report sees a
    // consistent pair with the values.
    void SetReportBaseUrl(std::u16string_view url);
    std::u16string ReportBaseUrl() const;
    void SetTrackId(std::u16string_view trackId);
    std::u16string TrackId() const;

    void SetEnabled(bool enabled) { enabled_.store(enabled); }
    bool Enabled() const { return enabled_.load(); }
    void SetDependentMode(bool dependentMode) { dependentMode_.store(dependentMode); }
    bool DependentMode() const { return dependentMode_.load(); }
    std::int64_t StartTime() const { return startTime_; }

    // Appends {"key":value} (the value in quotes when quoted) unless the same text is already there.
    void AddRemark(std::u16string_view key, std::u16string_view value, bool quoted);
    // Condenses a child installer's {"pid":P,"event":"E","time":"T","data":"D"} into {P:"E,T,D"}.
    // Texts over 256 characters, texts that lack one of the markers, and anything after the first 100
    // entries are dropped.
    void AddEventRemark(std::u16string_view text);
    std::vector<std::u16string> Remarks() const;
    std::vector<std::u16string> EventRemarks() const;

    // Usage counts of the CDN addresses and URLs (lock C).
    void AddCdnIp(std::u16string_view ip);
    void AddCdnUrl(std::u16string_view url);
    CountTable CdnIps() const;
    CountTable CdnUrls() const;

    // Dependent products (lock D); a record is created zero-filled on first use.
    void SetBindForced(std::int32_t productId, bool forced);
    // Runs change on the product's record while lock D is held, so that several fields change together.
    void UpdateBindTask(std::int32_t productId, const std::function<void(BindTaskStat&)>& change);
    std::map<std::int32_t, BindTaskStat> BindTasks() const;

    // Written only by the crash handler on the crashing thread, read by the report that follows it.
    CrashRecord& Crash() { return crash_; }
    const CrashRecord& Crash() const { return crash_; }

    // Lock V held for as long as this object lives: the report reads the values, the base URL and the
    // track id through it while it posts and writes its file, so that no value changes in between.
    class LockedValues {
      public:
        explicit LockedValues(const StatStore& store) : lock_(store.valuesLock_), store_(store) {}
        const ValueMap& values() const { return store_.values_; }
        const std::u16string& reportBaseUrl() const { return store_.reportBaseUrl_; }
        const std::u16string& trackId() const { return store_.trackId_; }

      private:
        std::unique_lock<std::mutex> lock_;
        const StatStore& store_;
    };
    LockedValues LockValues() const { return LockedValues(*this); }

  private:
    void SetValue(std::string_view key, std::string value);

    const std::int64_t startTime_;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> dependentMode_{false};

    mutable std::mutex valuesLock_;  // V
    ValueMap values_;
    std::u16string reportBaseUrl_;
    std::u16string trackId_;

    mutable std::mutex cdnLock_;  // C
    CountTable cdnIps_;
    CountTable cdnUrls_;

    // The remark lists get a lock of their own: several threads add to them.
    mutable std::mutex remarksLock_;
    std::vector<std::u16string> remarks_;
    std::vector<std::u16string> eventRemarks_;

    mutable std::mutex bindLock_;  // D
    std::map<std::int32_t, BindTaskStat> bindTasks_;

    CrashRecord crash_;
};

// The process's one store, created on first use and kept until the process ends.
StatStore& Statistics();

// Shorthands over Statistics(), in the names the rest of the installer uses.
void StatSetText(std::string_view key, std::u16string_view value);
void StatSetNumber(std::string_view key, std::uint32_t value);
void StatSetNumber64(std::string_view key, std::int64_t value);
std::string StatGet(std::string_view key);
void StatAddRemark(std::u16string_view key, std::u16string_view value, bool quoted);
void StatAddEventRemark(std::u16string_view text);
void StatAddCdnIp(std::u16string_view ip);
void StatAddCdnUrl(std::u16string_view url);
void StatSetBindForced(std::int32_t productId, bool forced);
