#include "telemetry/statistics_store.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "foundation/text_convert.h"
#include "telemetry/server_endpoint.h"

namespace {

std::u16string WithTrailingSlash(std::u16string url) {
    if (url.empty() || url.back() != u'/') {
        url += u'/';
    }
    return url;
}

}  // namespace

StatStore::StatStore()
    : startTime_(static_cast<std::int64_t>(std::time(nullptr))),
      reportBaseUrl_(WithTrailingSlash(kBuildServerHost)) {}

void StatStore::SetValue(std::string_view key, std::string value) {
    std::lock_guard<std::mutex> guard(valuesLock_);
    auto found = values_.find(key);
    if (found != values_.end()) {
        found->second = std::move(value);
    } else {
        values_.emplace(std::string(key), std::move(value));
    }
}

void StatStore::SetText(std::string_view key, std::u16string_view value) {
    SetValue(key, WideToAnsi(value));
}

void StatStore::SetNumber(std::string_view key, std::uint32_t value) {
    SetValue(key, std::to_string(value));
}

void StatStore::SetNumber64(std::string_view key, std::int64_t value) {
    SetNumber(key, static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

std::string StatStore::Get(std::string_view key) const {
    std::lock_guard<std::mutex> guard(valuesLock_);
    const auto found = values_.find(key);
    return found != values_.end() ? found->second : std::string();
}

StatStore::ValueMap StatStore::Values() const {
    std::lock_guard<std::mutex> guard(valuesLock_);
    return values_;
}

void StatStore::SetReportBaseUrl(std::u16string_view url) {
    std::lock_guard<std::mutex> guard(valuesLock_);
    reportBaseUrl_ = url;
}

std::u16string StatStore::ReportBaseUrl() const {
    std::lock_guard<std::mutex> guard(valuesLock_);
    return reportBaseUrl_;
}

void StatStore::SetTrackId(std::u16string_view trackId) {
    std::lock_guard<std::mutex> guard(valuesLock_);
    trackId_ = trackId;
}

std::u16string StatStore::TrackId() const {
    std::lock_guard<std::mutex> guard(valuesLock_);
    return trackId_;
}

void StatStore::AddRemark(std::u16string_view key, std::u16string_view value, bool quoted) {
    std::u16string remark = u"{\"";
    remark += key;
    remark += u"\":";
    if (quoted) {
        remark += u'"';
    }
    remark += value;
    if (quoted) {
        remark += u'"';
    }
    remark += u'}';
    std::lock_guard<std::mutex> guard(remarksLock_);
    if (std::find(remarks_.begin(), remarks_.end(), remark) == remarks_.end()) {
        remarks_.push_back(std::move(remark));
    }
}

void StatStore::AddEventRemark(std::u16string_view text) {
    if (text.size() > kMaxEventRemarkLength) {
        return;
    }
    // The texts come from other processes: every cut is checked, so a text without the expected
    // markers, or with them out of order, is dropped instead of being cut at a wrong place.
    constexpr std::u16string_view kEvent = u",\"event\"";
    constexpr std::u16string_view kTime = u"\",\"time\":\"";
    constexpr std::u16string_view kData = u"\",\"data\":\"";
    constexpr std::size_t kPidStart = 7;  // after {"pid":
    const std::size_t event = text.find(kEvent);
    const std::size_t time = text.find(kTime);
    const std::size_t data = text.find(kData);
    if (event == std::u16string_view::npos || time == std::u16string_view::npos ||
        data == std::u16string_view::npos) {
        return;
    }
    if (event < kPidStart || event + kEvent.size() > time || time + kTime.size() > data) {
        return;
    }
    std::u16string condensed = u"{";
    condensed += text.substr(kPidStart, event - kPidStart);
    condensed += text.substr(event + kEvent.size(), time - event - kEvent.size());
    condensed += u',';
    condensed += text.substr(time + kTime.size(), data - time - kTime.size());
    condensed += u',';
    condensed += text.substr(data + kData.size());

    std::lock_guard<std::mutex> guard(remarksLock_);
    if (eventRemarks_.size() < kMaxEventRemarks) {
        eventRemarks_.push_back(std::move(condensed));
    }
}

std::vector<std::u16string> StatStore::Remarks() const {
    std::lock_guard<std::mutex> guard(remarksLock_);
    return remarks_;
}

std::vector<std::u16string> StatStore::EventRemarks() const {
    std::lock_guard<std::mutex> guard(remarksLock_);
    return eventRemarks_;
}

namespace {

void Count(StatStore::CountTable& table, std::u16string_view text) {
    auto found = table.find(text);
    if (found != table.end()) {
        ++found->second;
    } else {
        table.emplace(std::u16string(text), 1);
    }
}

}  // namespace

void StatStore::AddCdnIp(std::u16string_view ip) {
    std::lock_guard<std::mutex> guard(cdnLock_);
    Count(cdnIps_, ip);
}

void StatStore::AddCdnUrl(std::u16string_view url) {
    std::lock_guard<std::mutex> guard(cdnLock_);
    Count(cdnUrls_, url);
}

StatStore::CountTable StatStore::CdnIps() const {
    std::lock_guard<std::mutex> guard(cdnLock_);
    return cdnIps_;
}

StatStore::CountTable StatStore::CdnUrls() const {
    std::lock_guard<std::mutex> guard(cdnLock_);
    return cdnUrls_;
}

void StatStore::SetBindForced(std::int32_t productId, bool forced) {
    std::lock_guard<std::mutex> guard(bindLock_);
    bindTasks_[productId].forced = forced ? 1 : 0;
}

void StatStore::UpdateBindTask(std::int32_t productId, const std::function<void(BindTaskStat&)>& change) {
    std::lock_guard<std::mutex> guard(bindLock_);
    change(bindTasks_[productId]);
}

std::map<std::int32_t, BindTaskStat> StatStore::BindTasks() const {
    std::lock_guard<std::mutex> guard(bindLock_);
    return bindTasks_;
}

StatStore& Statistics() {
    static StatStore store;
    return store;
}

void StatSetText(std::string_view key, std::u16string_view value) {
    Statistics().SetText(key, value);
}
void StatSetNumber(std::string_view key, std::uint32_t value) {
    Statistics().SetNumber(key, value);
}
void StatSetNumber64(std::string_view key, std::int64_t value) {
    Statistics().SetNumber64(key, value);
}
std::string StatGet(std::string_view key) {
    return Statistics().Get(key);
}
void StatAddRemark(std::u16string_view key, std::u16string_view value, bool quoted) {
    Statistics().AddRemark(key, value, quoted);
}
void StatAddEventRemark(std::u16string_view text) {
    Statistics().AddEventRemark(text);
}
void StatAddCdnIp(std::u16string_view ip) {
    Statistics().AddCdnIp(ip);
}
void StatAddCdnUrl(std::u16string_view url) {
    Statistics().AddCdnUrl(url);
}
void StatSetBindForced(std::int32_t productId, bool forced) {
    Statistics().SetBindForced(productId, forced);
}
