#include "telemetry/installer_events.h"

#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "foundation/threads.h"
#include "net/curl_request.h"
#include "telemetry/analytics_endpoints.h"
#include "telemetry/event_reporter.h"

using event_analytics::PropertiesNode;

namespace {

void Queue(const char* name, PropertiesNode properties = {}) {
    EventReporter::Instance().Queue(name, std::move(properties));
}

PropertiesNode Texts(std::initializer_list<std::pair<const char*, const std::string*>> members) {
    PropertiesNode properties;
    for (const auto& [key, value] : members) {
        properties.PutText(key, *value);
    }
    return properties;
}

}  // namespace

void SetAnalyticsProductInfo(const AnalyticsProductInfo& info) {
    EventReporter::Instance().SetProduct(info);
}

void InitAnalytics(const std::string& project, const std::string& tid) {
    EventReporter::Instance().Init(project, tid);
}

void SendEvent(const std::string& name, const std::string& key, const std::string& value) {
    PropertiesNode properties;
    if (!key.empty()) {
        properties.PutText(key, value);
    }
    EventReporter::Instance().Queue(name, std::move(properties));
}

std::u16string FetchTrackId() {
    return FetchTrackId(EventReporter::Instance().ProductId());
}

std::u16string FetchTrackId(const std::string& productId) {
    const std::string url = JoinUrl(CurrentAnalyticsEndpoints().productWeb, "/api/v1/prodweb/trk") +
                            "?pid=" + productId + "&os=Windows";
    LogInfo("get tid: %s", url.c_str());
    int resultCode = 0;
    const std::string response = CurlRequest(kCurlGet, Utf8ToWide(url), {}, true, false, "", resultCode);
    LogInfo("response tid: %s", response.c_str());
    static constexpr std::string_view kData = "\"data\":\"";
    const std::size_t data = response.find(kData);
    if (response.find("\"code\":0") == std::string::npos || data == std::string::npos) {
        return {};
    }
    const std::size_t begin = data + kData.size();
    const std::size_t end = response.find('"', begin);
    return LocaleToWide(response.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
}

bool WaitForQueuedEvents(std::chrono::milliseconds bound) {
    return EventReporter::Instance().WaitUntilHandedOver(bound);
}

void StopEventWorker() {
    EventReporter::Instance().Stop();
}

void ShutdownAnalytics() {
    EventReporter::Instance().Shutdown();
}

void ReportDownloaderStartup() {
    Queue("downloader_startup");
}
void ReportDownloaderPop() {
    Queue("downloader_pop");
}

void ReportDownloaderConfig(const std::string& name, const std::string& exeName, std::int64_t pkgSize,
                            const std::string& pkgUrl, const std::string& pkgMd5,
                            const std::string& x64PkgUrl, const std::string& x64PkgMd5, int errorCode) {
    PropertiesNode properties = Texts({{"name", &name},
                                       {"exe_name", &exeName},
                                       {"pkg_url", &pkgUrl},
                                       {"pkg_md5", &pkgMd5},
                                       {"x64_pkg_url", &x64PkgUrl},
                                       {"x64_pkg_md5", &x64PkgMd5}});
    properties.PutInteger64("pkg_size", pkgSize);
    properties.PutInteger("error_code", errorCode);
    Queue("downloader_config", std::move(properties));
}

void ReportDownloaderDns(const std::string& domain, const std::string& ip) {
    Queue("downloader_dns", Texts({{"domain", &domain}, {"ip", &ip}}));
}

void ReportDownloaderDownload(const std::string& type, const std::string& state, const std::string& domain,
                              int resumedown, int times, int speed, int duration, int errorCode) {
    PropertiesNode properties = Texts({{"type", &type}, {"state", &state}, {"domain", &domain}});
    properties.PutInteger("resumedown", resumedown);
    properties.PutInteger("times", times);
    properties.PutInteger("speed", speed);
    properties.PutInteger("duration", duration);
    properties.PutInteger("error_code", errorCode);
    Queue("downloader_download", std::move(properties));
}

void ReportDownloaderInstall(const std::string& type, const std::string& state, int times, int speed,
                             int duration, int errorCode) {
    PropertiesNode properties = Texts({{"type", &type}, {"state", &state}});
    properties.PutInteger("times", times);
    properties.PutInteger("speed", speed);
    properties.PutInteger("duration", duration);
    properties.PutInteger("error_code", errorCode);
    Queue("downloader_install", std::move(properties));
}

void ReportDownloaderCrash(const std::string& crashAddr, const std::string& crashOffset,
                           const std::string& crashFileName, const std::string& crashSection, int errorCode) {
    PropertiesNode properties = Texts({{"crashaddr", &crashAddr},
                                       {"crashoffset", &crashOffset},
                                       {"crashfilename", &crashFileName},
                                       {"crashsection", &crashSection}});
    properties.PutInteger("error_code", errorCode);
    Queue("downloader_crash", std::move(properties));
}

void ReportStartProduct(int errorCode) {
    PropertiesNode properties;
    properties.PutInteger("error_code", errorCode);
    Queue("start_product", std::move(properties));
}

void ReportDownloaderClick(const std::string& button) {
    Queue("downloader_click", Texts({{"button", &button}}));
}
void ReportPopView(const std::string& page) {
    Queue("pop_view", Texts({{"page", &page}}));
}
void ReportPopClick(const std::string& page, const std::string& button) {
    Queue("pop_click", Texts({{"page", &page}, {"button", &button}}));
}
void ReportDownloaderCover(const std::string& coverVersion, const std::string& button) {
    Queue("downloader_cover", Texts({{"cover_version", &coverVersion}, {"button", &button}}));
}
void ReportDownloaderCoverPop() {
    Queue("downloader_cover_pop");
}
void ReportDownloaderWeb(const std::string& page) {
    Queue("downloader_web", Texts({{"page", &page}}));
}
void ReportDownloaderFinishPop() {
    Queue("downloader_finish_pop");
}
void ReportDownloaderErrorPop() {
    Queue("downloader_error_pop");
}
void ReportSentLogPop() {
    Queue("sent_log_pop");
}
void ReportLanguageChanged() {
    Queue("language_changed");
}
void ReportInstallationFolderChanged() {
    Queue("installation_folder_changed");
}
