/*
 * These are helpers for the download engine tests. Start fills placeholders in a scenario template
 * with certificate paths, HTTPDNS hosts and records, and a CDN object whose @ROOT@ points at the
 * package folder, then launches the emulator. EmulatorResolverConfig aims the resolver at the
 * emulator's HTTPDNS hosts and swaps the system lookup for a fixed table. RecordingOwner and
 * ProgressTally gather callbacks from engine threads under a mutex. SetUp must run before Start,
 * because it creates the certificates the scenario names.
 */
#include "download/tests/engine_test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "net/curl_request.h"
#include "platform/folders.h"

std::string Fill(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
        const std::string key = "@" + name + "@";
        // Searching resumes just past the inserted value, so a value that contains its own key is
        // not expanded again. For example, Fill("@A@-@A@", {{"A","x"}}) gives "x-x".
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

std::string PackageFolder::Add(const std::string& relativePath, const std::string& bytes) {
    const std::string path = dir_ / relativePath;
    // Makes the parent folders first, so that a nested path such as "pkg/setup.bin" can be
    // written.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFileBytes(path, bytes);
    return path;
}

std::string PackageBytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // The seed is mixed in, so different seeds start from different states. Each byte is the top
    // byte after a linear congruential step, because the low bits of such a generator repeat with
    // short periods.
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

HostResolverConfig EmulatorResolverConfig(
    const ServicesEmulator& emulator, const std::map<std::string, std::vector<std::string>>& systemNames) {
    HostResolverConfig config = HostResolverConfig::FromBuild();
    const auto& hosts = emulator.HttpDnsHosts();
    // If the emulator has fewer than two HTTPDNS hosts, the missing entries are left as empty
    // URLs.
    config.httpDnsPrimary = hosts.empty() ? std::u16string() : Utf8ToWide(hosts[0].url);
    config.httpDnsSecondary = hosts.size() < 2 ? std::u16string() : Utf8ToWide(hosts[1].url);
    // systemNames is captured by value, so the lookup outlives the argument, which defaults to a
    // temporary. A name not in the table gets an empty list at once.
    config.systemLookup = [systemNames](const std::string& host) {
        std::vector<std::uint32_t> addresses;
        const auto found = systemNames.find(host);
        if (found != systemNames.end()) {
            for (const auto& text : found->second) {
                addresses.push_back(Address(text));
            }
        }
        return addresses;
    };
    // The installer's milliseconds are for a real network's first answer; a loaded test machine under a
    // sanitizer needs more, and the tests that prove the bound set it themselves.
    config.cdnProbe = {std::chrono::seconds(2), std::chrono::seconds(2), std::chrono::seconds(2),
                       std::chrono::seconds(2)};
    return config;
}

std::unique_ptr<ServicesEmulator> StartEmulator(const std::string& scenario) {
    std::string error;
    auto emulator = ServicesEmulator::Start(scenario, &error);
    // EXPECT rather than ASSERT, so the emulator's error is reported and a null is returned.
    // Callers then stop with their own ASSERT_TRUE.
    EXPECT_TRUE(emulator) << error;
    return emulator;
}

std::string Dotted(std::uint32_t address) {
    in_addr in{};
    in.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in, text, sizeof(text));
    return text;
}

std::uint32_t Address(const std::string& dotted) {
    in_addr parsed{};
    ::inet_pton(AF_INET, dotted.c_str(), &parsed);
    return parsed.s_addr;
}

void RecordingOwner::OnConnectionEvent(const ConnectionEvent& event) {
    const std::lock_guard<std::mutex> guard(lock_);
    // The event's name and text are stored as owned strings, so the record remains after the
    // callback returns.
    events_.push_back({event.index, event.taskId, event.code, event.value, std::u16string(event.name),
                       std::string(event.text)});
}

// ended_ is set under the lock and notified after it is released. WaitEnded's predicate reads
// ended_, so an end that arrives before the wait starts is not missed.
void RecordingOwner::OnConnectionEnded(int /*index*/, bool result) {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        ended_ = true;
        result_ = result;
    }
    changed_.notify_all();
}

bool RecordingOwner::WaitEnded(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> guard(lock_);
    // Returns false if the bound passes before the connection ends.
    return changed_.wait_for(guard, bound, [this] { return ended_; });
}

// The result is false until OnConnectionEnded has run, so it only means something once WaitEnded
// has returned true.
bool RecordingOwner::EndedWith() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return result_;
}

std::vector<RecordingOwner::Event> RecordingOwner::Events() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return events_;
}

// Filters a snapshot taken by Events, so the lock is not held while filtering.
std::vector<RecordingOwner::Event> RecordingOwner::EventsOf(int code) const {
    std::vector<Event> found;
    for (const auto& event : Events()) {
        if (event.code == code) {
            found.push_back(event);
        }
    }
    return found;
}

// userData is the tally itself, because the callback is static. A call where both counts are zero
// is only counted and leaves lastDownloaded untouched.
void ProgressTally::Callback(int /*index*/, std::int64_t downloaded, std::int64_t written, void* userData) {
    auto* tally = static_cast<ProgressTally*>(userData);
    const std::lock_guard<std::mutex> guard(tally->lock);
    if (written == 0 && downloaded == 0) {
        ++tally->zeroCalls;
        return;
    }
    tally->written += written;
    tally->lastDownloaded = downloaded;
}

const std::string kSixAddresses =
    R"(["127.0.0.2","127.0.0.3","127.0.0.4","127.0.0.5","127.0.0.6","127.0.0.7"])";

// The test's CA stays trusted process-wide until TearDown clears it.
void EngineEmulatorTest::SetUp() {
    std::string error;
    ASSERT_TRUE(MakeTestCertificates(certificateDir_.path(), certificates_, &error)) << error;
    SetTrustedCaFile(certificates_.caFile);
}

void EngineEmulatorTest::TearDown() {
    SetTrustedCaFile({});
}

std::unique_ptr<ServicesEmulator> EngineEmulatorTest::Start(const std::string& httpDnsHosts,
                                                            const std::string& records,
                                                            const std::string& cdn) {
    // The CDN text is filled with @ROOT@ before the outer template is filled, so the package
    // folder path ends up inside the CDN object.
    return StartEmulator(Fill(R"({"tls":{"cert":"@CERT@","key":"@KEY@"},
        "httpdns":{"hosts":@HOSTS@,"records":{@RECORDS@}},
        "cdn":@CDN@})",
                              {{"CERT", certificates_.certFile},
                               {"KEY", certificates_.keyFile},
                               {"HOSTS", httpDnsHosts},
                               {"RECORDS", records},
                               {"CDN", Fill(cdn, {{"ROOT", packages_.root()}})}}));
}

std::u16string EngineEmulatorTest::PackageUrl(const ServicesEmulator& emulator, const std::string& host,
                                              const std::string& scheme, const std::string& path) const {
    return Utf8ToWide(scheme + "://" + host + ":" + std::to_string(emulator.CdnPort()) + path);
}
