// The run's statistics report: the store's values and tables as one JSON object, posted to the
// configuration server's statistics receiver and left as a file in the temporary folder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/locale_id.h"
#include "platform/system_queries.h"
#include "telemetry/report_system_values.h"
#include "telemetry/statistics_store.h"

// Where the report's facts about the installer and the machine come from; the defaults are the process's
// and the machine's own.
struct StatisticsReportServices {
    StatStore* statistics = nullptr;  // nullptr: the process's store
    std::function<std::u16string()> ownFileVersion = OwnFileVersion;
    std::function<std::u16string()> ownFileName = OwnFileName;
    std::function<std::string()> osVersion = OsVersionText;
    std::function<bool()> is64BitSystem = IsWow64;
    std::function<std::u16string()> ieVersion = IeVersionText;
    std::function<std::uint32_t()> timeZone = SystemTimeZoneReportValue;
    std::function<std::uint32_t()> systemLcid = SystemDefaultLcid;
    std::function<std::string()> screenSize = [] { return ScreenSizeText(); };
    // Holds the report files; ends with '/'. No file is written when it is empty.
    std::function<std::u16string()> tempFolder = TempFolder;
};

// Sends the report when the store is enabled and knows the client sign: one report, or in dependent mode
// one per dependent product (ascending id). Each is posted once to the report base URL's
// "rest/v2/downloader/track" and written to "KIV_<product id>_T<local time stamp>.json" in the temporary
// folder; a failed post or write is not retried and not reported. Holds the store's value lock while it
// posts, so setters of values wait.
void SendStatisticsReport(const StatisticsReportServices& services = {});

// The pieces of the report that are worth knowing on their own.

// "0x" and the address in upper-case hexadecimal, at least eight digits: "0x00000000", "0x0040A1F0",
// "0x55D0C2A4B1F0". A 64-bit address keeps all its digits rather than losing its upper half.
std::string HexAddress(std::uint64_t address);

// "10" and the download outcome: 17 not started, 15 running (16 when the process crashed), the failure
// code as two digits, 00 for success, 99 for anything else; always "1000" for a resumed run marked
// "2" in "resumedown".
std::string DownloadStateCode(int status, int code, bool crashed, const std::string& resumeDown);
// "20" and the install outcome: 00 success, 01/02/03 failed with code 1/5/other, 04 running, 05 not run.
std::string InstallStateCode(int status, int code);
// The texts in order, joined by ","; no text is added after the joined text has passed 2,000 characters.
std::string JoinRemarks(const std::vector<std::u16string>& texts);
// The entries of a CDN table without their counts, joined by ","; "-" when it is empty.
std::string CdnList(const StatStore::CountTable& table);

// The five lists of the dependent products' records, one entry per product, joined by ";".
enum class BindListKind {
    kTasks = 0,         // "id,forced"
    kDownloadTime = 1,  // "id:start,end"
    kDownloadFail = 2,  // "id,code"; "-" when empty
    kInstallTime = 3,   // "id:start,end"
    kInstallFail = 4,   // "id,code"; "-" when empty
};
std::string BindList(const std::map<std::int32_t, BindTaskStat>& tasks, BindListKind kind);
