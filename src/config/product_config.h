// The product this installer is built for, as its embedded configuration describes it. Every value is
// text as the document gives it; the readers decide what a value means. The comments name the element
// that fills a field where the two names differ.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One additional product installed with the main one. Items of the embedded configuration fill the first
// fields and may carry the packages' MD5 values (md5, md5_64); the history values and the size come only
// from the configuration server.
struct DependentItem {
    std::u16string productId;               // ProductID; an item without it is dropped
    std::u16string productName;             // ProductName
    std::u16string productExe;              // ProductExe
    std::u16string productArg;              // ProductArg
    std::u16string productInstallArg;       // ProductInstallArg
    std::u16string productInsCmple;         // ProductInsCmple: compatibility layer for its installer
    std::u16string urlDown;                 // Url_Down: package for a 32-bit system
    std::u16string urlDownX64;              // Url_Downx64: package for a 64-bit system
    std::u16string forceInstall = u"true";  // ForceInstall: "true" installs it without asking
    std::u16string md5;
    std::u16string historyMd5x32;  // history_md5_32
    std::u16string md5x64;         // md5_64
    std::u16string historyMd5x64;  // history_md5_64
    std::u16string fileSize;       // filesize
    std::u16string forkInstall;    // ForkInstall: "1" when the fork instance installs it

    bool operator==(const DependentItem&) const = default;
};

// A package location group (Downurl, Downurl_x64, Installurl).
struct LocalUrlGroup {
    std::u16string onlyUseLocalUrl;  // "1": use url, not the server's
    std::u16string url;              // Url_Down, or Url_Install for the thank-you page
    std::u16string md5;              // md5: the MD5 of the package at url (Downurl groups); optional

    bool operator==(const LocalUrlGroup&) const = default;
};

struct ProductConfig {
    std::u16string productSkin;
    std::u16string productBrand;
    std::u16string productName;
    std::u16string productExe;
    std::u16string productArg;
    std::u16string foldBottom = u"1";  // only a missing element gives "1"; an empty one stays empty
    std::u16string serverHost;         // always ends with "/"
    std::u16string productInstallArg;
    std::u16string productInsCmple;
    std::u16string productId;  // ProductID
    std::u16string appId;      // AppID
    std::u16string channel;
    LocalUrlGroup downurl;
    LocalUrlGroup downurlX64;     // Downurl_x64; read only on a 64-bit system
    std::u16string dotnetMinVer;  // Dotnetminver
    std::u16string dotnetUrl;     // Dotneturl
    LocalUrlGroup installurl;
    std::u16string languages;   // comma-separated language names
    std::u16string urlLicense;  // Url_License
    std::u16string installTime;
    std::u16string agreeUserLicense;
    std::u16string customInstallPath;  // a folder, or "%localappdata%"
    std::u16string isAllowInstallAdminPath;
    std::u16string startupProduct;  // product id started after installation; empty or "0": the main one
    std::u16string urlJump;         // Url_Jump: pages separated by ";"
    std::u16string installErrorUrl;
    std::vector<DependentItem> dependents;
    std::u16string userAgreementUrl;
    std::u16string privacyAgreementUrl;
    std::u16string notSupportWin32;

    bool operator==(const ProductConfig&) const = default;
};

// The brand that names the per-brand folders and registry keys: the maker's own when none is set.
std::u16string EffectiveBrand(std::u16string_view productBrand);

// The expected installation time in seconds for the progress estimate: InstallTime when it lies in
// 120 to 600, else 240.
int InstallTimeSeconds(std::u16string_view installTime);
