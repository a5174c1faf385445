// One package that the installer downloads and installs: the product itself, one of its dependent
// products, or the .NET Framework it needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum TaskKind : std::int32_t {
    kKindDotNet = 0,
    kKindDependent = 1,
    kKindProduct = 2,
};

enum TaskState : std::int32_t {
    kStateNone = 0,
    kStateRunning = 1,
    kStateFailed = 2,
    kStateDone = 3,
};

// The .NET Framework task's id, and the companion product that the fork instance may install.
inline constexpr std::int32_t kDotNetTaskId = 9876;
inline constexpr std::int32_t kCompanionProductId = 10819;

struct PackageTask {
    std::int32_t productId = 0;  // also the download task id
    std::u16string url;
    std::u16string folder;         // where the package is saved, the task's own folder; ends with '/'
    std::u16string md5List;        // accepted MD5 values, comma-separated; shorter than 4: no test
    std::u16string md5History;     // further accepted values
    std::u16string fileVersion;    // read from the downloaded package
    std::u16string serverVersion;  // the configuration server's product version (main product)
    std::u16string fileName;
    std::int64_t expectedSize = 0;
    std::int64_t totalBytes = 0;
    std::int64_t doneBytes = 0;
    std::int64_t speed = 0;
    // Times are seconds since 1970.
    std::int64_t downloadStart = 0;
    std::int64_t downloadEnd = 0;
    std::int64_t retryNoticeTime = 0;
    std::int64_t noticeTime = 0;
    std::int32_t downloadState = kStateNone;
    std::int32_t downloadError = 0;
    std::int32_t downloadAttempts = 0;  // retries granted by the window so far
    std::int32_t installAttempts = 0;   // retries granted by the window so far
    std::int32_t retryTips = 0;
    std::u16string productName;
    std::u16string productExe;
    std::u16string productArg;
    std::u16string serverHost;
    std::u16string productInstallArg;
    std::u16string compatLayer;
    std::u16string installerPath;  // folder + fileName
    std::u16string installFolder;
    std::u16string installerParams;
    std::u16string installedExePath;  // installFolder + productExe
    std::int64_t installStart = 0;
    std::int64_t installEnd = 0;
    std::int32_t installState = kStateNone;
    std::int32_t installResult = 0;
    bool isStartupProduct = false;
    std::int32_t kind = kKindProduct;
    bool forced = true;  // a failure of this task counts
    // Another task of the run saves into the same folder: its download is never started.
    bool targetClash = false;
};

// The folder a task's package is saved in: a folder of its own under base (ending with '/'), named by
// the product id, so that no two tasks of a run share a package or a temporary file whatever their
// addresses' file names are, and a task finds its partial download again in the next run.
std::u16string TaskFolder(std::u16string_view base, std::int32_t productId);

// "donet", "depend" or "product": the kind as the analytics events name it.
std::string KindName(std::int32_t kind);
// The host part of a URL: the text between "://" and the next '/' (to the end without one); empty
// without "://". Narrow (UTF-8).
std::string UrlHost(std::u16string_view url);
// Seconds since 1970, now.
std::int64_t NowSeconds();
