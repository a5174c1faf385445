#include "telemetry/statistics_report.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <optional>

#include "foundation/identifiers.h"
#include "foundation/json_object.h"
#include "foundation/safe_file.h"
#include "foundation/text_convert.h"
#include "foundation/text_number.h"
#include "net/simple_http_client.h"

namespace {

// The report format's version, which the receiver reads the keys by.
constexpr char kReportFormatVersion[] = "204";
constexpr std::size_t kRemarksLimit = 2000;

std::string Unsigned32(std::int64_t value) {
    return std::to_string(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

// A value stored as decimal text, read back as the 32-bit number it was stored from (codes stored as
// unsigned come back with their sign); 0 when absent or not a number.
int ValueNumber(const StatStore::ValueMap& values, std::string_view key) {
    const auto found = values.find(key);
    if (found == values.end()) {
        return 0;
    }
    // Taken modulo 2^32, as the value was stored from a 32-bit number.
    const auto value = static_cast<std::uint32_t>(LeadingInteger64(found->second));
    return static_cast<int>(static_cast<std::int32_t>(value));
}

std::string ValueText(const StatStore::ValueMap& values, std::string_view key) {
    const auto found = values.find(key);
    return found != values.end() ? found->second : std::string();
}

// The digits of the installer's file name, in order: the product id of an installer named after it.
std::string DigitsOf(std::u16string_view name) {
    std::string digits;
    for (const char16_t c : name) {
        if (c >= u'0' && c <= u'9') {
            digits += static_cast<char>(c);
        }
    }
    return digits;
}

std::string Format(const char* format, std::int32_t a, std::int32_t b) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), format, a, b);
    return buffer;
}

std::string Format(const char* format, std::int32_t a, std::int32_t b, std::int32_t c) {
    char buffer[96];
    std::snprintf(buffer, sizeof(buffer), format, a, b, c);
    return buffer;
}

// Creates the file and writes the bytes; an existing file of that name, or a symlink in its place, is
// left alone.
void WriteNewFile(const std::string& path, const std::string& bytes) {
    const UniqueFd file = CreateExclusive(path, 0600);
    if (file.valid()) {
        WriteAll(file.get(), bytes);
    }
}

// What every report of one send shares.
struct SendContext {
    std::string version;
    std::string nameId;
    std::string cdnIps;
    std::string cdnUrls;
    std::string remark1;
    std::string remark2;
    std::map<std::int32_t, BindTaskStat> bindTasks;
    CrashRecord crash;
    std::int64_t startTime = 0;
    std::int64_t endTime = 0;
    std::string winver;
    std::string winbits;
    std::string iever;
    std::string timezone;
    std::string syslcid;
    std::string screenSize;
    std::u16string tempFolder;
};

// One report's own part: whose it is and its outcome.
struct ReportSubject {
    std::optional<std::int32_t> dependentId;  // set in dependent mode
    int downStatus = 0;
    int downCode = 0;
    int installStatus = 0;
    int installCode = 0;
};

std::string BuildReport(const SendContext& context, const ReportSubject& subject,
                        const std::string& productId, const StatStore::LockedValues& locked) {
    const StatStore::ValueMap& values = locked.values();
    const bool dependentMode = subject.dependentId.has_value();
    CJsonObject json;
    // A key the object already holds is refused: the fixed keys before the values win over equal keys
    // among them, the values over the fixed keys after them.
    json.AddString("product_id", productId);
    json.AddString("kivver", kReportFormatVersion);
    json.AddString("kivversion", context.version);
    json.AddString("kivnamepid", dependentMode ? productId : context.nameId);
    for (const auto& [key, value] : values) {
        json.AddString(key, value);
    }
    json.AddString("winver", context.winver);
    json.AddString("winbits", context.winbits);
    json.AddString("iever", context.iever);
    json.AddString("kivstart", Unsigned32(context.startTime));
    json.AddString("kivend", Unsigned32(context.endTime));
    json.AddString("downstate", DownloadStateCode(subject.downStatus, subject.downCode, context.crash.crashed,
                                                  ValueText(values, "resumedown")));
    json.AddString("installstate", InstallStateCode(subject.installStatus, subject.installCode));
    json.AddString("cdniplist", context.cdnIps);
    json.AddString("cdnurllist", context.cdnUrls);
    // The per-product lists describe the main run; a dependent's own report carries none.
    const std::map<std::int32_t, BindTaskStat> none;
    const auto& tasks = dependentMode ? none : context.bindTasks;
    json.AddString("bindtasks", BindList(tasks, BindListKind::kTasks));
    json.AddString("binddownfail", BindList(tasks, BindListKind::kDownloadFail));
    json.AddString("bindinstallfail", BindList(tasks, BindListKind::kInstallFail));
    json.AddString("binddowntime", BindList(tasks, BindListKind::kDownloadTime));
    json.AddString("bindinstalltime", BindList(tasks, BindListKind::kInstallTime));
    json.AddString("crash", context.crash.crashed ? "1" : "0");
    json.AddString("crashcode", std::to_string(context.crash.code));
    json.AddString("crashattr", HexAddress(context.crash.address));
    json.AddString("crashoffset", std::to_string(context.crash.sectionOffset));
    json.AddString("crashfilename", WideToAnsi(context.crash.moduleFile));
    json.AddString("crashsection", WideToAnsi(context.crash.sectionName));
    json.AddString("timezone", context.timezone);
    json.AddString("syslcid", context.syslcid);
    json.AddString("srceensize", context.screenSize);
    json.AddString("kivclose", Unsigned32(static_cast<std::int64_t>(std::time(nullptr))));
    json.AddString("remark1", context.remark1);
    json.AddString("remark2", context.remark2);
    json.AddString("remark3", "");
    json.AddString("kivtrackid", WideToAnsi(locked.trackId()));
    return json.ToString();
}

// Posts the report and leaves it beside the other temporary files. Runs under the value lock.
void Deliver(const SendContext& context, const std::string& productId, const std::string& report,
             const StatStore::LockedValues& locked) {
    // The values are in the narrow encoding; they go back to text the same way, whatever locale the
    // process runs under, so that the body on the wire carries exactly the report's bytes.
    const std::u16string url = locked.reportBaseUrl() + u"rest/v2/downloader/track?client_sign=" +
                               AnsiToWide(ValueText(locked.values(), "client_sign"));
    const std::u16string body = AnsiToWide(report);
    CSimpleHttpClient client;
    client.PostRequest(url, u"application/json", body.c_str());

    // The product id is part of the file name: one that could leave the folder gets no file.
    if (context.tempFolder.empty() || productId.find('/') != std::string::npos) {
        return;
    }
    const std::string path =
        WideToUtf8(context.tempFolder) + "KIV_" + productId + "_T" + WideToUtf8(LocalTimeStamp()) + ".json";
    WriteNewFile(path, report);
}

}  // namespace

std::string HexAddress(std::uint64_t address) {
    char buffer[24];
    std::snprintf(buffer, sizeof(buffer), "0x%08" PRIX64, address);
    return buffer;
}

std::string DownloadStateCode(int status, int code, bool crashed, const std::string& resumeDown) {
    const char* part = "99";
    if (resumeDown == "2" || status == 3) {
        part = "00";
    } else if (status == 0) {
        part = "17";
    } else if (status == 1) {
        part = crashed ? "16" : "15";
    } else if (status == 2) {
        char buffer[16];
        std::snprintf(buffer, sizeof(buffer), "10%02d", code);
        return buffer;
    }
    return std::string("10") + part;
}

std::string InstallStateCode(int status, int code) {
    const char* part = "05";
    if (status == 3) {
        part = "00";
    } else if (status == 2) {
        part = code == 5 ? "02" : code == 1 ? "01" : "03";
    } else if (status == 1) {
        part = "04";
    }
    return std::string("20") + part;
}

std::string JoinRemarks(const std::vector<std::u16string>& texts) {
    std::u16string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (joined.size() > kRemarksLimit) {
            break;
        }
        if (i > 0) {
            joined += u',';
        }
        joined += texts[i];
    }
    return WideToAnsi(joined);
}

std::string CdnList(const StatStore::CountTable& table) {
    if (table.empty()) {
        return "-";
    }
    std::u16string list;
    for (const auto& [text, count] : table) {
        if (!list.empty()) {
            list += u',';
        }
        list += text;
    }
    return WideToAnsi(list);
}

std::string BindList(const std::map<std::int32_t, BindTaskStat>& tasks, BindListKind kind) {
    std::string list;
    for (const auto& [id, record] : tasks) {
        if (!list.empty()) {
            list += ';';
        }
        switch (kind) {
            case BindListKind::kTasks:
                list += Format("%" PRId32 ",%" PRId32, id, record.forced);
                break;
            case BindListKind::kDownloadTime:
                list +=
                    Format("%" PRId32 ":%" PRId32 ",%" PRId32, id, record.downloadStart, record.downloadEnd);
                break;
            case BindListKind::kDownloadFail:
                list += Format("%" PRId32 ",%" PRId32, id, record.downloadFailure);
                break;
            case BindListKind::kInstallTime:
                list +=
                    Format("%" PRId32 ":%" PRId32 ",%" PRId32, id, record.installStart, record.installEnd);
                break;
            case BindListKind::kInstallFail:
                list += Format("%" PRId32 ",%" PRId32, id, record.installFailure);
                break;
        }
    }
    if (list.empty() && (kind == BindListKind::kDownloadFail || kind == BindListKind::kInstallFail)) {
        return "-";
    }
    return list;
}

void SendStatisticsReport(const StatisticsReportServices& services) {
    StatStore& store = services.statistics != nullptr ? *services.statistics : Statistics();
    if (!store.Enabled() || store.Get("client_sign").empty()) {
        return;
    }

    // Everything outside the values is gathered before the value lock is taken, so that no other lock is
    // ever waited for while it is held.
    SendContext context;
    context.version = WideToAnsi(services.ownFileVersion ? services.ownFileVersion() : u"");
    context.nameId = DigitsOf(services.ownFileName ? services.ownFileName() : u"");
    context.cdnIps = CdnList(store.CdnIps());
    context.cdnUrls = CdnList(store.CdnUrls());
    context.remark1 = JoinRemarks(store.Remarks());
    context.remark2 = JoinRemarks(store.EventRemarks());
    context.bindTasks = store.BindTasks();
    context.crash = store.Crash();
    context.startTime = store.StartTime();
    context.endTime = static_cast<std::int64_t>(std::time(nullptr));
    context.winver = services.osVersion ? services.osVersion() : std::string();
    context.winbits = services.is64BitSystem && services.is64BitSystem() ? "64" : "32";
    context.iever = WideToAnsi(services.ieVersion ? services.ieVersion() : u"");
    context.timezone = std::to_string(services.timeZone ? services.timeZone() : 0u);
    context.syslcid = std::to_string(services.systemLcid ? services.systemLcid() : 0u);
    context.screenSize = services.screenSize ? services.screenSize() : std::string("0*0");
    context.tempFolder = services.tempFolder ? services.tempFolder() : std::u16string();

    std::vector<ReportSubject> subjects;
    if (store.DependentMode()) {
        for (const auto& [id, record] : context.bindTasks) {
            ReportSubject subject;
            subject.dependentId = id;
            subject.downStatus = record.downloadFailure == 0 ? 3 : 2;
            subject.downCode = record.downloadFailure;
            subject.installStatus = record.installFailure == 0 ? 3 : 2;
            subject.installCode = record.installFailure;
            subjects.push_back(subject);
        }
    } else {
        subjects.emplace_back();
    }

    for (ReportSubject& subject : subjects) {
        std::string productId;
        if (subject.dependentId) {
            const std::int32_t id = *subject.dependentId;
            productId = std::to_string(id);
            store.SetNumber("product_id", static_cast<std::uint32_t>(id));
            store.SetNumber("startupproduct", static_cast<std::uint32_t>(id));
            store.SetText("serverxmlmd5", context.bindTasks.at(id).packageMd5);
        }
        const StatStore::LockedValues locked = store.LockValues();
        if (!subject.dependentId) {
            const StatStore::ValueMap& values = locked.values();
            productId = ValueText(values, "product_id");
            subject.downStatus = ValueNumber(values, "downstatus");
            subject.downCode = ValueNumber(values, "downcode");
            subject.installStatus = ValueNumber(values, "installstatus");
            subject.installCode = ValueNumber(values, "installcode");
        }
        const std::string report = BuildReport(context, subject, productId, locked);
        Deliver(context, productId, report, locked);
    }
}
