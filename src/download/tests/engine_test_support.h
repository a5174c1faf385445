// What the download engine's tests share: the process log in a TempDir, package files with known bytes,
// an owner that records a connection's events, and the services emulator's HTTPDNS and CDN.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/download_events.h"
#include "download/host_resolver.h"
#include "emulator/harness.h"
#include "emulator/test_certificates.h"
#include "testing/temp_dir.h"
#include "testing/test_log.h"

using EngineTestLog = TestLog;

// Replaces every @NAME@ in text with its value (scenario texts hold the emulator's own {placeholders}).
std::string Fill(std::string text, const std::map<std::string, std::string>& values);

// A folder of package files in a TempDir; Add writes one (making its folders) and returns its path.
class PackageFolder {
  public:
    const std::string& root() const { return dir_.path(); }
    std::string Add(const std::string& relativePath, const std::string& bytes);

  private:
    TempDir dir_;
};

// size bytes that differ from one position to the next, so that a byte written at a wrong offset shows.
std::string PackageBytes(std::size_t size, unsigned seed);

// A resolver configuration for the emulator: its HTTPDNS hosts as primary and secondary, the build's
// credentials (the emulator's defaults), probe time-outs that a loaded machine meets, and a system lookup
// that knows only the names in systemNames (every other name is unknown at once, as on a machine whose
// resolver has never heard of it; the real resolver is never asked).
HostResolverConfig EmulatorResolverConfig(
    const ServicesEmulator& emulator,
    const std::map<std::string, std::vector<std::string>>& systemNames = {});

std::unique_ptr<ServicesEmulator> StartEmulator(const std::string& scenario);

// The dotted address of network-order value.
std::string Dotted(std::uint32_t address);
std::uint32_t Address(const std::string& dotted);

// Records a connection's events and waits for its end.
class RecordingOwner : public IDownloadConnectionOwner {
  public:
    struct Event {
        int index;
        int taskId;
        int code;
        std::int64_t value;
        std::u16string name;
        std::string text;
    };

    void OnConnectionEvent(const ConnectionEvent& event) override;
    void OnConnectionEnded(int index, bool result) override;

    // True once the connection has ended, within the bound.
    bool WaitEnded(std::chrono::milliseconds bound = std::chrono::seconds(60));
    bool EndedWith() const;
    std::vector<Event> Events() const;
    std::vector<Event> EventsOf(int code) const;

  private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    bool ended_ = false;
    bool result_ = false;
};

// Counts what the progress callback reports.
struct ProgressTally {
    std::mutex lock;
    std::int64_t written = 0;
    std::int64_t lastDownloaded = 0;
    int zeroCalls = 0;
    static void Callback(int index, std::int64_t downloaded, std::int64_t written, void* userData);
};

// The CDN's six default addresses, as a JSON array.
extern const std::string kSixAddresses;

// A test against the emulator: the log, a throwaway CA and server certificate (trusted for https while
// the test runs) and a package folder.
class EngineEmulatorTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // HTTPDNS on httpDnsHosts (a JSON array of hosts) with records (JSON members: name to addresses), and
    // the CDN (a JSON object, in which @ROOT@ stands for the package folder); all over https where they
    // ask for it, with the test's certificate.
    std::unique_ptr<ServicesEmulator> Start(const std::string& httpDnsHosts, const std::string& records,
                                            const std::string& cdn);
    // scheme://host:<CDN port>/pkg/setup.bin
    std::u16string PackageUrl(const ServicesEmulator& emulator, const std::string& host = "cdn.kiv.invalid",
                              const std::string& scheme = "http",
                              const std::string& path = "/pkg/setup.bin") const;

    EngineTestLog log_;
    TempDir certificateDir_;
    TestCertificates certificates_;
    PackageFolder packages_;
};
