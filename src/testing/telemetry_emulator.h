// The telemetry clients pointed at a running services emulator, and what reached it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "emulator/harness.h"

// Points the analytics collectors (in the emulator's order; none when it runs none) and the product-web
// service at the emulator.
void UseEmulatorForAnalytics(const ServicesEmulator& emulator);
// Points the service API's two hosts at the emulator's.
void UseEmulatorForServiceApi(const ServicesEmulator& emulator);
// The records that reached the emulator's collectors (only the one on port, when given), in arrival
// order, once there are count of them or when 30 s have passed.
std::vector<std::string> AnalyticsRecordsReceived(const ServicesEmulator& emulator, std::size_t count,
                                                  int port = 0);
// Where the installer keeps its analytics records between runs: in the temporary folder.
std::string AnalyticsStagingPath();
