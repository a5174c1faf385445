#include "startup/crash_report.h"

#include <string>

#include "foundation/text_convert.h"
#include "install/kiv_mgr.h"
#include "session/session_codes.h"
#include "startup/crash_section.h"
#include "telemetry/installer_events.h"
#include "telemetry/statistics_report.h"
#include "telemetry/statistics_store.h"

namespace {

// The event's five properties.
struct CrashEventProperties {
    std::string address;      // HexAddress
    std::string offset;       // decimal
    std::string moduleFile;   // "-" when the address lies in no section of a module
    std::string sectionName;  // "-" likewise
    int errorCode = 0;        // the exception code as a signed 32-bit number
};

CrashEventProperties CrashEventPropertiesOf(const CrashFacts& facts) {
    CrashEventProperties properties;
    FaultSection section;
    const bool located = LocateFaultSection(facts.address, section);
    properties.address = HexAddress(facts.address);
    properties.offset = std::to_string(located ? section.offset : 0);
    properties.moduleFile = located ? section.moduleFile : "-";
    properties.sectionName = located ? section.sectionName : "-";
    properties.errorCode = static_cast<int>(static_cast<std::int32_t>(facts.code));
    return properties;
}

}  // namespace

void ReportCrashToStatistics(const CrashFacts& facts, KivMgr* manager) {
    FaultSection section;
    const bool located = LocateFaultSection(facts.address, section);
    // Written without the store's locks: nothing else writes the record, and the report that reads it
    // runs after this on the same thread.
    CrashRecord& record = Statistics().Crash();
    record.crashed = true;
    record.code = facts.code;
    record.address = facts.address;
    record.sectionOffset = located ? section.offset : 0;
    record.moduleFile = located ? Utf8ToWide(section.moduleFile) : u"-";
    record.sectionName = located ? Utf8ToWide(section.sectionName) : u"-";
    StatSetNumber("closetype", CloseTypeNumber(CloseType::kCrashed));
    if (manager != nullptr && manager->CollectStatistics()) {
        SendStatisticsReport();
    }
}

void ReportCrashEvent(const CrashFacts& facts, std::chrono::milliseconds bound) {
    const CrashEventProperties properties = CrashEventPropertiesOf(facts);
    ReportDownloaderCrash(properties.address, properties.offset, properties.moduleFile,
                          properties.sectionName, properties.errorCode);
    WaitForQueuedEvents(bound);
}
