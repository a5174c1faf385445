// Turning the configuration into the ordered list of package tasks, and the checks around it.
#include <algorithm>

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

// Joins two comma-separated MD5 lists without a stray comma. For example, "a" and "b" give "a,b",
// "" and "b" give "b", and two empty lists give an empty string.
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
    // The server is asked without the lock held; the window may change the user's choices meanwhile, so
    // only what the answer decides is written back.
    InstallerState state = State();
    LoadServerXml(state, serverServices);
    // Effective() supplies the starting values, and DeriveEffectiveValues updates them from the
    // product and server settings just loaded. The result is written back and is also used below
    // for the .NET check.
    EffectiveValues effective = Effective();
    DeriveEffectiveValues(state.product, state.server, effective);
    {
        std::lock_guard guard(stateLock_);
        state_.product = state.product;
        state_.server = state.server;
        effective_ = effective;
    }

    // When .NET is needed, its task is pushed before BuildProductAndDepentTask adds its own tasks,
    // so it comes first in tasks_. Its folder is built from configFolder as it stands before any
    // free-space switch made later.
    if (!InstalledDotNetIsEnough(effective.dotnetMinVer, state.configFolder)) {
        PackageTask dotnet;
        dotnet.productId = kDotNetTaskId;
        dotnet.kind = kKindDotNet;
        dotnet.folder = TaskFolder(state.configFolder, dotnet.productId);
        dotnet.productName = u".NET Framework";
        dotnet.url = effective.dotnetUrl;
        dotnet.isStartupProduct = false;
        {
            std::lock_guard guard(tasksLock_);
            tasks_.push_back(std::move(dotnet));
        }
        stats_.SetText("dotnetver", effective.dotnetMinVer);
    }
    BuildProductAndDepentTask();
}

void KivMgr::BuildProductAndDepentTask() {
    // Worked on a copy, written back at the end: the package size is asked over the network.
    InstallerState state = State();
    ProductConfig& product = state.product;
    const ServerRuntimeConfig& server = state.server;

    // A 64-bit package needs three things: an is64BitSystem service that exists and says yes, an
    // x64 address from the product or the server, and an x64 address for every dependent. A single
    // dependent without urlDownX64 makes the whole run 32-bit.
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
    // A non-empty resolved folder overrides the Program Files default that was picked by bitness.
    state.defaultInstallFolder = use64 ? nativeFolder : folder32;
    const std::u16string resolved = ResolveInstallFolder(product, server.customInstallPath);
    if (!resolved.empty()) {
        state.defaultInstallFolder = resolved;
    }

    // A startup product that reads as 0 (empty or non-numeric text) falls back to the product
    // itself. For example, startupProduct "" with productId "1234" gives startupId 1234, and the
    // fallback text is written back to the state at the end.
    std::int32_t startupId = LeadingInteger(product.startupProduct);
    if (startupId == 0) {
        product.startupProduct = product.productId;
        startupId = LeadingInteger(product.startupProduct);
    }
    stats_.SetNumber("startupproduct", static_cast<std::uint32_t>(startupId));

    PackageTask main;
    main.productId = LeadingInteger(product.productId);
    main.kind = kKindProduct;
    // The server's package for the bitness, or the product configuration's own address (with the MD5 the
    // configuration gives for it, if any) when the server names none or the configuration insists on its
    // own.
    const auto choosePackage = [&](const std::u16string& url, const std::u16string& md5,
                                   const std::u16string& history, const LocalUrlGroup& local,
                                   const char* bits) {
        main.url = url;
        main.md5List = md5;
        main.md5History = history;
        if (main.url.empty() || local.onlyUseLocalUrl == u"1") {
            LogInfo("BuildProductAndDepentTask, use local %s down url.", bits);
            main.url = local.url;
            main.md5List = local.md5;
            main.md5History.clear();
        }
    };
    if (!use64) {
        choosePackage(server.downloadUrl, server.md5, server.historyMd5x32, product.downurl, "x86");
        // Only the 32-bit path takes an expected size from the server's fileSize; on the 64-bit
        // path the main task's expectedSize stays 0.
        main.expectedSize = LeadingInteger64(server.fileSize);
    } else {
        choosePackage(server.downloadUrlX64, server.md5x64, server.historyMd5x64, product.downurlX64, "x64");
    }

    // A failed or unknown size query (0 or negative) becomes 0, and a size of 0 never triggers the
    // free-space search below.
    const std::int64_t remoteSize = GetRemoteFileSize(main.url, u"");
    const std::uint64_t packageSize = remoteSize > 0 ? static_cast<std::uint64_t>(remoteSize) : 0;
    LogInfo("query package size=[%llu] by domain_url.", static_cast<unsigned long long>(packageSize));

    const std::uint64_t free = DiskFreeBytes(state.configFolder);
    if (free < packageSize) {
        LogWarn("dir=[%s], disk_free_size=[%lld]", WideToAnsi(state.configFolder).c_str(),
                static_cast<long long>(free));
        // An empty answer keeps the current folder. Otherwise the new folder is used for the main
        // task and for every dependent built after this point.
        const std::u16string chosen = AutoSelectFolder(packageSize);
        if (!chosen.empty()) {
            state.configFolder = chosen;
        }
    }

    // With an empty history the list ends with a comma; for example, md5 "abc" and no history give
    // "abc,".
    main.md5List = main.md5List + u"," + main.md5History;
    main.folder = TaskFolder(state.configFolder, main.productId);
    main.serverVersion = server.version;
    main.productName = product.productName;
    main.productExe = product.productExe;
    main.productArg = product.productArg;
    main.serverHost = product.serverHost;
    main.productInstallArg = product.productInstallArg;
    main.compatLayer = product.productInsCmple;
    main.isStartupProduct = main.productId == startupId;
    main.forced = true;

    bool hasForkDependents = false;
    std::vector<PackageTask> built;
    // In fork mode the main product is left out and only dependents whose forkInstall is "1" are
    // built; in normal mode exactly those dependents are left out.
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
        task.folder = TaskFolder(state.configFolder, task.productId);
        task.productName = item.productName;
        task.productExe = item.productExe;
        task.productArg = item.productArg;
        task.productInstallArg = item.productInstallArg;
        task.compatLayer = item.productInsCmple;
        task.isStartupProduct = task.productId == startupId;
        // An already installed companion is skipped before its fork flag is read, so it does not
        // count toward hasForkDependents.
        if (task.productId == kCompanionProductId && IsCompanionInstalled()) {
            LogInfo("already install orb.");
            continue;
        }
        const bool forForkInstance = item.forkInstall == u"1";
        hasForkDependents = hasForkDependents || forForkInstance;
        if (forForkInstance == forkMode_) {
            built.push_back(std::move(task));
        }
    }

    {
        // Only the fields this method decided are written back. hasForkDependents_ is OR-ed in, so
        // once set it stays set. stateLock_ is released before tasksLock_ is taken, so this method
        // never holds both.
        std::lock_guard guard(stateLock_);
        state_.product.startupProduct = product.startupProduct;
        state_.defaultInstallFolder = state.defaultInstallFolder;
        state_.configFolder = state.configFolder;
        packageSize_ = packageSize;
        hasForkDependents_ = hasForkDependents_ || hasForkDependents;
    }
    std::lock_guard guard(tasksLock_);
    for (auto& task : built) {
        tasks_.push_back(std::move(task));
    }
    // Runs while guard still holds tasksLock_, and it also rechecks tasks added earlier in the
    // run, such as the .NET task.
    MarkTargetClashesLocked();
}

// Compares every task with every other task and only ever sets targetClash, never clears it. For
// example, two tasks with the same folder are both marked. TaskFolder returns an empty folder for
// an empty base, so every task built from an empty configFolder gets "" and all of them are
// marked.
void KivMgr::MarkTargetClashesLocked() {
    for (auto& task : tasks_) {
        const auto shares = [&](const PackageTask& other) {
            return &other != &task && other.folder == task.folder;
        };
        task.targetClash = task.targetClash || std::any_of(tasks_.begin(), tasks_.end(), shares);
    }
}

// Checks against the package size last stored by BuildProductAndDepentTask, which is 0 before that
// method runs or when its size query failed.
bool KivMgr::CheckInstallSpace(std::u16string_view folder, bool estimate) const {
    return HasInstallSpace(folder, PackageSize(), estimate);
}

bool KivMgr::IsNotSupportX86() const {
    const InstallerState state = State();
    const std::u16string& local = state.product.notSupportWin32;
    const std::u16string& server = state.server.notSupportWin32;
    LogInfo("IsNotSupportX86 local config = %s", WideToAnsi(local).c_str());
    LogInfo("IsNotSupportX86 server config = %s", WideToAnsi(server).c_str());
    // A non-empty server value decides on its own, so a server "0" overrides a local "1". Only an
    // empty server value falls back to the local setting.
    if (!server.empty()) {
        LogInfo("IsNotSupportX86 use server judge");
        return server == u"1";
    }
    LogInfo("IsNotSupportX86 use local judge");
    return local == u"1";
}
