// The configuration server's runtime document: what the maker currently says about the product (packages,
// their MD5 values and sizes, pages, .NET requirement, languages, dependent products), fetched once per
// run and merged over the embedded product configuration.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "config/product_config.h"
#include "platform/system_queries.h"
#include "telemetry/statistics_store.h"

struct InstallerState;

// The server's values, each named after its element in the runtime document. Every field stays empty
// while the server has not said anything about it.
struct ServerRuntimeConfig {
    std::u16string name;
    std::u16string version;
    std::u16string processName;                  // process_name
    std::u16string installUrl;                   // install_url
    std::u16string downloadUrlX64;               // download_url_x64
    std::u16string downloadUrl;                  // download_url
    std::u16string downloadUrlWithFramework;     // download_url_with_framework
    std::u16string downloadUrlNet;               // download_url_net
    std::u16string downloadUrlNetWithFramework;  // download_url_net_with_framework
    std::u16string bannerUrl;                    // banner_url; carries its "_t=" parameter once read
    std::u16string oiapUrl;                      // oiap_url: the licence page
    std::u16string userAgreementUrl;             // user_agreement_url
    std::u16string md5;
    std::u16string historyMd5x32;            // history_md5_32
    std::u16string md5x64;                   // md5_64
    std::u16string historyMd5x64;            // history_md5_64
    std::u16string fileSize;                 // filesize: decimal bytes
    std::u16string netfxMinVer;              // netfx_minver
    std::u16string netfxliteUrl;             // netfxlite_url
    std::u16string languages;                // comma-separated
    std::u16string urlJump;                  // Url_Jump
    std::u16string installErrorUrl;          // install_error_url
    std::u16string customInstallPath;        // custom_install_path
    std::u16string isAllowInstallAdminPath;  // is_allow_install_admin_path
    std::u16string notSupportWin32;          // not_support_win32

    bool operator==(const ServerRuntimeConfig&) const = default;
};

// The accepted MD5 values of one package: the non-empty ones among md5, history_md5_32, history_md5_64
// and md5_64, in that order, joined with ",".
std::u16string Md5List(std::u16string_view md5, std::u16string_view historyMd5x32,
                       std::u16string_view historyMd5x64, std::u16string_view md5x64);
std::u16string Md5List(const ServerRuntimeConfig& server);
std::u16string Md5List(const DependentItem& item);

// What the analytics event "downloader_config" reports about the fetch; texts in the narrow encoding.
struct DownloaderConfigEvent {
    std::string name;
    std::string exeName;  // process_name
    std::int64_t pkgSize = 0;
    std::string pkgUrl;
    std::string pkgMd5;
    std::string x64PkgUrl;
    std::string x64PkgMd5;
    int errorCode = 0;  // the transfer's result code: 0, or why it failed
};

// The process's own handlers of the two analytics hooks below: the "downloader_config" event and the
// tracking id of the product (ProductID in the narrow encoding).
void SendDownloaderConfigEvent(const DownloaderConfigEvent& event);
std::u16string FetchProductTrackId(const std::string& productId);

// What LoadServerXml works with besides the state; the defaults are the process's own.
struct ServerXmlServices {
    StatStore* statistics = nullptr;  // nullptr: the process's store
    std::function<bool()> is64BitSystem = IsWow64;
    std::function<std::u16string(std::u16string_view brand)> clientSign = GetOrCreateClientSign;
    // "major.minor.build.revision" of the installer itself; empty without a version.
    std::function<std::u16string()> ownFileVersion = OwnFileVersion;
    // Not sent / not asked when empty.
    std::function<void(const DownloaderConfigEvent&)> downloaderConfigEvent = SendDownloaderConfigEvent;
    // The analytics tracking id of the product, kept for the statistics report; empty when there is none.
    std::function<std::u16string(const std::string& productId)> fetchTrackId = FetchProductTrackId;
};

// The installer's own version as the server expects it: "major.minor.build" of a
// "major.minor.build.revision" text, "3.0.5" when the installer has no version.
std::u16string InstallerVersionForServer(std::u16string_view fileVersion);

// Where the runtime document is asked for: "/xml/<AppID>_<Channel>.xml" beside the embedded package when
// the product has both an AppID and a channel, else the server's runtime query for this machine.
std::u16string ServerXmlUrl(const ProductConfig& product, const ServerXmlServices& services = {});

// Fetches the runtime document into server, merges its privacy page and dependent products into product
// (a server item replaces the product's item of the same id and moves to the end; each kept item's forced
// flag and MD5 list go to the statistics' dependent table) and sets the statistics values "serverxmlmd5"
// and "xmlprodcutver". The banner URL gets a "_t=" time parameter whenever the document has a downloader
// element. Blocks for the request (a few seconds at most). A server that cannot be reached or answers no
// runtime document leaves server as it is and is no error: the result is always true.
bool LoadServerXml(ProductConfig& product, ServerRuntimeConfig& server,
                   const ServerXmlServices& services = {});
// The same over the state's product and server records.
bool LoadServerXml(InstallerState& state, const ServerXmlServices& services = {});

// The values the install manager uses, each from the server or from the embedded configuration.
struct EffectiveValues {
    std::u16string dotnetMinVer;
    std::u16string dotnetUrl;
    std::u16string installPageUrl;  // opened after the installation
    std::u16string bannerUrl;
    std::u16string licenseUrl;
    std::u16string languages;
    int installSeconds = 240;  // expected installation time
};

// Derives the effective values. The .NET pair moves only as a pair, and only when a source has both
// halves: otherwise values keeps the pair it had.
void DeriveEffectiveValues(const ProductConfig& product, const ServerRuntimeConfig& server,
                           EffectiveValues& values);
