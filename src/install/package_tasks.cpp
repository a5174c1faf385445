// Turning the configuration into the ordered list of package tasks, and the checks around it.
#include "config/local_xml.h"
#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "foundation/text_number.h"
#include "foundation/threads.h"
#include "install/dotnet_check.h"
#include "install/install_checks.h"
#include "install/kiv_mgr.h"
#include "net/curl_request.h"

namespace {

// For example, "a" and "b" give "a,b", "" and "b" give "b", and two empty lists give "".
std::u16string JoinNonEmpty(const std::u16string& first, const std::u16string& second) {
    if (!first.empty() && !second.empty()) {
        return first + u"," + second;
    }
    return first.empty() ? second : first;
}

}  // namespace

void KivMgr::PrepareDown() {
    LogInfo("PrepareDown");
    ServerXmlServices serverServices = services_.serverXml;
    if (serverServices.statistics == nullptr) {
        serverServices.statistics = &stats_;
    }
    // LoadServerXml and DeriveEffectiveValues write straight into state_ and effective_, and the
    // .NET check and the task building below read the values they leave there.
    LoadServerXml(state_, serverServices);
    DeriveEffectiveValues(state_.product, state_.server, effective_);

    // The .NET task is pushed before BuildProductAndDepentTask adds its tasks, so it is first in
    // tasks_. It is saved directly into configFolder as it stands before any free-space switch.
    if (!InstalledDotNetIsEnough(effective_.dotnetMinVer, state_.configFolder)) {
        PackageTask dotnet;
        dotnet.productId = kDotNetTaskId;
        dotnet.kind = kKindDotNet;
        dotnet.folder = state_.configFolder;
        dotnet.productName = u".NET Framework";
        dotnet.url = effective_.dotnetUrl;
        dotnet.isStartupProduct = false;
        {
            std::lock_guard guard(tasksLock_);
            tasks_.push_back(std::move(dotnet));
        }
        stats_.SetText("dotnetver", effective_.dotnetMinVer);
    }
    BuildProductAndDepentTask();
}

void KivMgr::BuildProductAndDepentTask() {
    ProductConfig& product = state_.product;
    const ServerRuntimeConfig& server = state_.server;

    // Every dependent must have an x64 address too, so one dependent without urlDownX64 makes the
    // whole run 32-bit.
    bool use64 = services_.is64BitSystem && services_.is64BitSystem() &&
                 (!product.downurlX64.url.empty() || !server.downloadUrlX64.empty());
    for (const auto& item : product.dependents) {
        use64 = use64 && !item.urlDownX64.empty();
    }
    LogInfo("BuildProductAndDepentTask, bit=[%s] package.", use64 ? "64" : "32");
    stats_.SetText("downpackagebits", use64 ? u"64" : u"32");

    std::u16string folder32;
    std::u16string nativeFolder;
    ProgramFilesFolders(folder32, nativeFolder);
    state_.defaultInstallFolder = use64 ? nativeFolder : folder32;
    const std::u16string resolved = ResolveInstallFolder(product, server.customInstallPath);
    if (!resolved.empty()) {
        state_.defaultInstallFolder = resolved;
    }

    // A startup product that reads as 0 falls back to the product itself. For example, "" with
    // productId "1234" gives 1234, and this fallback is stored in state_.product.
    std::int32_t startupId = LeadingInteger(product.startupProduct);
    if (startupId == 0) {
        product.startupProduct = product.productId;
        startupId = LeadingInteger(product.startupProduct);
    }
    stats_.SetNumber("startupproduct", static_cast<std::uint32_t>(startupId));

    PackageTask main;
    main.productId = LeadingInteger(product.productId);
    main.kind = kKindProduct;
    // The server's package for the bitness, or the product configuration's own address (then without MD5
    // values) when the server names none or the configuration insists on its own.
    const auto choosePackage = [&](const std::u16string& url, const std::u16string& md5,
                                   const std::u16string& history, const LocalUrlGroup& local,
                                   const char* bits) {
        main.url = url;
        main.md5List = md5;
        main.md5History = history;
        // In the local fallback both MD5 fields are cleared, so the list joined below becomes the
        // single text ",".
        if (main.url.empty() || local.onlyUseLocalUrl == u"1") {
            LogInfo("BuildProductAndDepentTask, use local %s down url.", bits);
            main.url = local.url;
            main.md5List.clear();
            main.md5History.clear();
        }
    };
    if (!use64) {
        choosePackage(server.downloadUrl, server.md5, server.historyMd5x32, product.downurl, "x86");
        // Only the 32-bit path takes an expected size from the server; on the 64-bit path
        // expectedSize stays 0.
        main.expectedSize = LeadingInteger64(server.fileSize);
    } else {
        choosePackage(server.downloadUrlX64, server.md5x64, server.historyMd5x64, product.downurlX64, "x64");
    }

    const std::int64_t remoteSize = GetRemoteFileSize(main.url, u"");
    // packageSize_ keeps the queried size for CheckInstallSpace. A failed query (0 or negative)
    // stores 0, which never starts the free-space search.
    packageSize_ = remoteSize > 0 ? static_cast<std::uint64_t>(remoteSize) : 0;
    LogInfo("query package size=[%llu] by domain_url.", static_cast<unsigned long long>(packageSize_));

    const std::uint64_t free = DiskFreeBytes(state_.configFolder);
    if (free < packageSize_) {
        LogWarn("dir=[%s], disk_free_size=[%lld]", WideToAnsi(state_.configFolder).c_str(),
                static_cast<long long>(free));
        // An empty answer keeps the current folder. A new folder applies to the main task and to
        // every dependent built below.
        const std::u16string chosen = AutoSelectFolder(packageSize_);
        if (!chosen.empty()) {
            state_.configFolder = chosen;
        }
    }

    // For example, md5 "abc" with an empty history gives "abc,".
    main.md5List = main.md5List + u"," + main.md5History;
    main.folder = state_.configFolder;
    main.serverVersion = server.version;
    main.productName = product.productName;
    main.productExe = product.productExe;
    main.productArg = product.productArg;
    main.serverHost = product.serverHost;
    main.productInstallArg = product.productInstallArg;
    main.compatLayer = product.productInsCmple;
    main.isStartupProduct = main.productId == startupId;
    main.forced = true;

    std::vector<PackageTask> built;
    // In fork mode the main product is left out, and the dependent filter below keeps only items
    // whose forkInstall is "1"; normal mode keeps the others.
    if (!forkMode_) {
        built.push_back(std::move(main));
    }

    for (const auto& item : product.dependents) {
        PackageTask task;
        task.productId = LeadingInteger(item.productId);
        task.kind = kKindDependent;
        if (!use64) {
            task.url = item.urlDown;
            task.md5List = JoinNonEmpty(item.md5, item.historyMd5x32);
        } else {
            task.url = item.urlDownX64;
            task.md5List = JoinNonEmpty(item.md5x64, item.historyMd5x64);
        }
        task.forced = item.forceInstall == u"true";
        task.expectedSize = LeadingInteger64(item.fileSize);
        // The main task and every dependent take state_.configFolder itself as their folder.
        task.folder = state_.configFolder;
        task.productName = item.productName;
        task.productExe = item.productExe;
        task.productArg = item.productArg;
        task.productInstallArg = item.productInstallArg;
        task.compatLayer = item.productInsCmple;
        task.isStartupProduct = task.productId == startupId;
        // An installed companion is skipped before its fork flag is read, so it never sets
        // hasForkDependents_.
        if (task.productId == kCompanionProductId && IsCompanionInstalled()) {
            LogInfo("already install orb.");
            continue;
        }
        const bool forForkInstance = item.forkInstall == u"1";
        // This method only ever sets hasForkDependents_ and never clears it.
        if (forForkInstance) {
            hasForkDependents_ = true;
        }
        if (forForkInstance == forkMode_) {
            built.push_back(std::move(task));
        }
    }

    // The built tasks are appended in one locked pass, with the main task ahead of the dependents
    // in configuration order.
    std::lock_guard guard(tasksLock_);
    for (auto& task : built) {
        tasks_.push_back(std::move(task));
    }
}

bool KivMgr::CheckInstallSpace(std::u16string_view folder, bool estimate) const {
    // packageSize_ is 0 until BuildProductAndDepentTask has run, and also when its size query
    // failed.
    return HasInstallSpace(folder, packageSize_, estimate);
}

bool KivMgr::IsNotSupportX86() const {
    const std::u16string& local = state_.product.notSupportWin32;
    const std::u16string& server = state_.server.notSupportWin32;
    LogInfo("IsNotSupportX86 local config = %s", WideToAnsi(local).c_str());
    LogInfo("IsNotSupportX86 server config = %s", WideToAnsi(server).c_str());
    // A non-empty server value wins even when it is "0"; only an empty one falls back to the local
    // setting.
    if (!server.empty()) {
        LogInfo("IsNotSupportX86 use server judge");
        return server == u"1";
    }
    LogInfo("IsNotSupportX86 use local judge");
    return local == u"1";
}
