// A private machine for one telemetry test: registry store, home and temporary folder (with the process
// log and the analytics staging file) in a TempDir; and the clients pointed at a running emulator.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "emulator/harness.h"
#include "testing/temp_dir.h"
#include "testing/test_log.h"

class TelemetryTestMachine {
  public:
    TelemetryTestMachine();
    TelemetryTestMachine(const TelemetryTestMachine&) = delete;
    TelemetryTestMachine& operator=(const TelemetryTestMachine&) = delete;

    const TestLog& Log() const { return log_; }
    // A file path of the test's own, outside the machine's folders.
    std::string File(const std::string& name) const { return root_ / name; }
    // Where the installer keeps its analytics records between runs.
    static std::string StagingPath();

  private:
    TempDir root_;
    ScopedEnv systemRoot_;
    ScopedEnv home_;
    ScopedEnv dataHome_;
    TestLog log_;
};

// Points the analytics collectors (in the emulator's order; none when it runs none) and the product-web
// service at the emulator.
void UseEmulatorForAnalytics(const ServicesEmulator& emulator);
// Points the service API's two hosts at the emulator's.
void UseEmulatorForServiceApi(const ServicesEmulator& emulator);
// The records that reached the emulator's collectors (only the one on port, when given), in arrival
// order, once there are count of them or when 30 s have passed.
std::vector<std::string> AnalyticsRecordsReceived(const ServicesEmulator& emulator, std::size_t count,
                                                  int port = 0);
