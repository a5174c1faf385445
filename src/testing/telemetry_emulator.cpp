#include "testing/telemetry_emulator.h"

#include <chrono>
#include <thread>

#include "foundation/text_convert.h"
#include "platform/folders.h"
#include "telemetry/analytics_endpoints.h"
#include "telemetry/service_api.h"

void UseEmulatorForAnalytics(const ServicesEmulator& emulator) {
    AnalyticsEndpoints endpoints;
    if (emulator.AnalyticsHosts().size() >= 2) {
        endpoints.collectorPrimary = emulator.AnalyticsHosts()[0].url;
        endpoints.collectorSecondary = emulator.AnalyticsHosts()[1].url;
    }
    endpoints.productWeb = emulator.ServerHost();
    SetAnalyticsEndpoints(endpoints);
}

void UseEmulatorForServiceApi(const ServicesEmulator& emulator) {
    ServiceApiSettings settings = BuildServiceApiSettings();
    settings.primaryHost = emulator.ServiceApiHosts().at(0).url;
    settings.secondaryHost = emulator.ServiceApiHosts().at(1).url;
    SetServiceApiSettings(settings);
}

std::vector<std::string> AnalyticsRecordsReceived(const ServicesEmulator& emulator, std::size_t count,
                                                  int port) {
    std::vector<std::string> received;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        received.clear();
        for (const EmulatorRequest& post : emulator.Requests("analytics")) {
            if (port == 0 || post.localPort == port) {
                received.insert(received.end(), post.records.begin(), post.records.end());
            }
        }
        if (received.size() >= count) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < bound);
    return received;
}

std::string AnalyticsStagingPath() {
    return WideToUtf8(TempFolder()) + "kiv_events";
}
