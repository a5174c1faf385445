// The installer's analytics events: one function per event, each building the event's properties and
// handing it to the event worker, which passes the events one at a time to the analytics client and
// posts them right away. Safe to call from any thread; none of them waits for the network.
//
// Every text argument is a byte string in the narrow encoding (UTF-8 here). An event or a property that
// the analytics client refuses (an over-long or malformed text) is dropped with one line in the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// The product values sent with every event once InitAnalytics has run.
struct AnalyticsProductInfo {
    std::string productId;  // "pid": ProductID, decimal text (read as an integer)
    std::string version;    // "pver": the product version the configuration server names
    std::string channel;    // "psource": Channel of the product configuration
    std::string brand;      // "pbrand": ProductBrand; also the brand of the client sign (distinct id)
    std::string langCode;   // "plang": language code of the selected language
};

// What the window's workers pass to InitAnalytics.
inline constexpr char kAnalyticsProject[] = "FS_Ttg_Krv";
inline constexpr char kAnalyticsTid[] = "UA-Kiv-Web";

// Remembers the product values for the next InitAnalytics (call it before, and again before a second
// InitAnalytics after the language changed).
void SetAnalyticsProductInfo(const AnalyticsProductInfo& info);
// Starts the analytics client once (the staging file, the two collectors, the client sign of the brand as
// distinct id) with the common properties, then refreshes the product properties. Events queued before
// are sent after it, in their order.
void InitAnalytics(const std::string& project, const std::string& tid);
// Queues the event with the one text property key = value, or with none when key is empty.
void SendEvent(const std::string& name, const std::string& key, const std::string& value);
// The tracking id of the product from the product-web service; empty when it gives none. Blocks for
// the request (a few seconds at most).
std::u16string FetchTrackId(const std::string& productId);
// The same for the product id given to SetAnalyticsProductInfo.
std::u16string FetchTrackId();
// Waits until the events queued so far are posted (handed to the client when posting is off), at most for
// bound; false when they are not by then, or when the client is not started, so that nothing is posted.
bool WaitForQueuedEvents(std::chrono::milliseconds bound);
// Asks the event worker to end once the queued events are handed over, and waits for it at most 5 s.
void StopEventWorker();
// At process exit: stops the worker (StopEventWorker) and saves the records not yet sent to the staging
// file, from which the next run sends them. A later InitAnalytics starts afresh.
void ShutdownAnalytics();

// ---- One function per event ------------------------------------------------------------------------------
void ReportDownloaderStartup();  // "downloader_startup"
void ReportDownloaderPop();      // "downloader_pop"
void ReportDownloaderConfig(const std::string& name, const std::string& exeName, std::int64_t pkgSize,
                            const std::string& pkgUrl, const std::string& pkgMd5,
                            const std::string& x64PkgUrl, const std::string& x64PkgMd5,
                            int errorCode);                                  // "downloader_config"
void ReportDownloaderDns(const std::string& domain, const std::string& ip);  // "downloader_dns"
// "downloader_download"; state is "begin" or "finish".
void ReportDownloaderDownload(const std::string& type, const std::string& state, const std::string& domain,
                              int resumedown, int times, int speed, int duration, int errorCode);
// "downloader_install"; state is "begin" or "finish".
void ReportDownloaderInstall(const std::string& type, const std::string& state, int times, int speed,
                             int duration, int errorCode);
void ReportDownloaderCrash(const std::string& crashAddr, const std::string& crashOffset,
                           const std::string& crashFileName, const std::string& crashSection,
                           int errorCode);                                               // "downloader_crash"
void ReportStartProduct(int errorCode);                                                  // "start_product"
void ReportDownloaderClick(const std::string& button);                                   // "downloader_click"
void ReportPopView(const std::string& page);                                             // "pop_view"
void ReportPopClick(const std::string& page, const std::string& button);                 // "pop_click"
void ReportDownloaderCover(const std::string& coverVersion, const std::string& button);  // "downloader_cover"
void ReportDownloaderCoverPop();                    // "downloader_cover_pop"
void ReportDownloaderWeb(const std::string& page);  // "downloader_web"
void ReportDownloaderFinishPop();                   // "downloader_finish_pop"
void ReportDownloaderErrorPop();                    // "downloader_error_pop"
void ReportSentLogPop();                            // "sent_log_pop"
void ReportLanguageChanged();                       // "language_changed"
void ReportInstallationFolderChanged();             // "installation_folder_changed"
