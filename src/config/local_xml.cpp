/*
 * Reads the embedded product configuration into an InstallerState and derives the folders it
 * implies. LoadLocalXmlFromBytes parses the document and reads the Product children into a cleared
 * ProductConfig. It fills in defaults for the server host and the licence address, picks and
 * creates the configuration folder, and builds the run configuration path from that folder and the
 * product id. It then records the channel, resolves a proposed installation folder, sets the
 * statistics fields and hands the product id and client sign to an optional report callback.
 * LocalXmlServices supplies the statistics store, the folder candidates, the 64-bit check and that
 * callback.
 */
#include "config/local_xml.h"

#include <cerrno>
#include <cstdint>

#include "config/build_urls.h"
#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "foundation/text_number.h"
#include "foundation/threads.h"
#include "foundation/xml_document.h"
#include "platform/resources.h"
#include "telemetry/server_endpoint.h"
#include "telemetry/service_api.h"

namespace {

// Compared without regard to case against the whole custom path; it is replaced by the user's
// local application data folder.
constexpr std::u16string_view kLocalAppDataToken = u"%localappdata%";

// Log arguments are narrowed to the ANSI encoding for the printf-style logger.
std::string Narrow(std::u16string_view text) {
    return WideToAnsi(text);
}

// Reads the element's text when the element is there; missing elements keep the field's default.
void Read(CXmlDocument& document, std::u16string_view element, std::u16string& field) {
    ReadChildText(document, element, field);
}

// Enters the group element of the current element, reads its children (the switch, the address and the
// package's MD5 when given) and leaves it again.
void ReadGroup(CXmlDocument& document, std::u16string_view group, std::u16string_view urlElement,
               LocalUrlGroup& field) {
    // Rewinds the child search so the group is found wherever it sits among the siblings already
    // read.
    document.ResetChildPosition();
    if (document.FindChildElement(group) && document.EnterElement()) {
        Read(document, u"OnlyUseLocalUrl", field.onlyUseLocalUrl);
        Read(document, urlElement, field.url);
        Read(document, u"md5", field.md5);
        document.LeaveElement();
    }
}

// An item is kept only when it has a ProductID and at least one download address. A kept item also
// records in statistics whether its install is forced, which holds only for the exact text "true".
// Every item is logged, kept or not.
void ReadDependents(CXmlDocument& document, std::vector<DependentItem>& dependents, StatStore& statistics) {
    document.ResetChildPosition();
    if (!document.FindChildElement(u"Dependent") || !document.EnterElement()) {
        return;
    }
    while (document.FindChildElement(u"item")) {
        // An item that cannot be entered is skipped, and the search goes on to the next one.
        if (!document.EnterElement()) {
            continue;
        }
        DependentItem item;
        Read(document, u"ProductID", item.productId);
        Read(document, u"ProductName", item.productName);
        Read(document, u"ProductExe", item.productExe);
        Read(document, u"Url_Down", item.urlDown);
        Read(document, u"Url_Downx64", item.urlDownX64);
        Read(document, u"md5", item.md5);
        Read(document, u"md5_64", item.md5x64);
        Read(document, u"ForceInstall", item.forceInstall);
        Read(document, u"ProductArg", item.productArg);
        Read(document, u"ProductInstallArg", item.productInstallArg);
        Read(document, u"ProductInsCmple", item.productInsCmple);
        Read(document, u"ForkInstall", item.forkInstall);
        if (!item.productId.empty() && (!item.urlDown.empty() || !item.urlDownX64.empty())) {
            statistics.SetBindForced(LeadingInteger(item.productId), item.forceInstall == u"true");
            dependents.push_back(item);
        }
        LogInfo("LoadLocalXml, dependent.item pid=[%s].", Narrow(item.productId).c_str());
        document.LeaveElement();
    }
    document.LeaveElement();
}

// The candidate's folder; error is 0 when a file can be created in it, else the system's error (-1 when
// the folder is unknown).
std::u16string Candidate(const std::function<std::u16string(std::u16string_view)>& make,
                         std::u16string_view brand, int& error) {
    // A missing maker function gives an empty folder, which still goes through the same
    // writability check.
    std::u16string folder = make ? make(brand) : std::u16string();
    // errno is cleared so that a stale value is not reported; a failed check that leaves errno at
    // 0 is reported as -1.
    errno = 0;
    if (CanWriteFolder(folder)) {
        error = 0;
    } else {
        error = errno != 0 ? errno : -1;
    }
    return folder;
}

// The root folder of an absolute path ("/media" of "/media/disk/Games"): the component that names the disk
// or the mount it lives on. A relative path has none.
bool RootFolderExists(std::u16string_view path) {
    // Empty and relative paths have no root and count as missing.
    if (path.empty() || path.front() != u'/') {
        return false;
    }
    // "/media/disk/Games" has its next '/' at 6, so "/media" is checked; "/data" has no '/' after
    // the first, so the whole path is checked.
    const auto end = path.find(u'/', 1);
    return IsDirectory(path.substr(0, end == std::u16string_view::npos ? path.size() : end));
}

}  // namespace

// Tries the machine data folder, then the folder beside the executable, then the temporary folder,
// and takes the first one that is writable. If all three fail, the temporary candidate is still
// returned and an error is logged.
std::u16string ChooseConfigFolder(std::u16string_view brand, const ConfigFolderCandidates& candidates) {
    const std::u16string name = EffectiveBrand(brand);
    int error = 0;
    std::u16string folder = Candidate(candidates.machineData, name, error);
    if (error != 0) {
        LogWarn("get default folder=[%s] failed, err=[%d].", Narrow(folder).c_str(), error);
        folder = Candidate(candidates.besideExecutable, name, error);
        if (error != 0) {
            LogWarn("get exe folder=[%s] failed, err=[%d].", Narrow(folder).c_str(), error);
            folder = Candidate(candidates.temporary, name, error);
            if (error != 0) {
                LogError("get temp folder=[%s] failed! err=[%d].", Narrow(folder).c_str(), error);
            }
        }
    }
    LogInfo("config folder=[%s].", Narrow(folder).c_str());
    return folder;
}

std::u16string ResolveInstallFolder(const ProductConfig& product,
                                    std::u16string_view serverCustomInstallPath) {
    // A custom path from the server takes precedence over the product's own.
    std::u16string folder(serverCustomInstallPath.empty() ? std::u16string_view(product.customInstallPath)
                                                          : serverCustomInstallPath);
    if (!folder.empty()) {
        // The whole value must be the token; only then is it replaced by the user's local
        // application data folder.
        if (EqualsIgnoreCase(folder, kLocalAppDataToken)) {
            folder = ShellUserLocalAppData();
        } else if (!RootFolderExists(folder)) {
            folder.clear();
        }
    }
    // Falls back to the parent of an earlier installation's brand folder: with "/opt/Acme/app" and
    // brand Acme, "/Acme/" is found at 4 and "/opt/" is kept.
    if (folder.empty()) {
        const std::u16string brand = EffectiveBrand(product.productBrand);
        const std::u16string earlier =
            InstalledProductInstallPath(brand, static_cast<std::uint32_t>(LeadingInteger(product.productId)));
        const auto at = earlier.find(u"/" + brand + u"/");
        if (at != std::u16string::npos) {
            folder = earlier.substr(0, at + 1);
        }
    }
    return folder;
}

void RecordChannel(const ProductConfig& product) {
    WriteTrnvoxValue(product.productId, product.appId, product.channel);
}

bool LoadLocalXmlFromBytes(std::string_view resource, InstallerState& state,
                           const LocalXmlServices& services) {
    // Without an injected store, the process-wide statistics store is used.
    StatStore& statistics = services.statistics != nullptr ? *services.statistics : Statistics();
    LogInfo("LoadLocalXml");
    // A null pointer means the resource was not found; a non-null but empty one is reported as a
    // size error.
    if (resource.data() == nullptr) {
        LogError("LoadLocalXml, find failed!");
        return false;
    }
    if (resource.empty()) {
        LogError("LoadLocalXml, size error!");
        return false;
    }
    CXmlDocument document;
    if (!document.SetDocument(CXmlDocument::DecodeUtf8(resource))) {
        LogError("LoadLocalXml err 3");
        return false;
    }
    if (!document.FindElement(u"Product")) {
        LogError("LoadLocalXml, not find product.");
        return false;
    }

    // Cleared first, so fields missing from this document do not keep values from an earlier load.
    state.product = ProductConfig{};
    ProductConfig& product = state.product;
    Read(document, u"ProductSkin", product.productSkin);
    Read(document, u"ProductBrand", product.productBrand);
    Read(document, u"ProductName", product.productName);
    Read(document, u"ProductExe", product.productExe);
    Read(document, u"ProductArg", product.productArg);
    Read(document, u"FoldBottom", product.foldBottom);
    Read(document, u"ProductInstallArg", product.productInstallArg);
    Read(document, u"ProductInsCmple", product.productInsCmple);
    Read(document, u"CustomInstallPath", product.customInstallPath);
    Read(document, u"IsAllowInstallAdminPath", product.isAllowInstallAdminPath);
    Read(document, u"ServerHost", product.serverHost);
    // An empty host would make every server address a bare path; it counts as not configured.
    if (product.serverHost.empty()) {
        product.serverHost = kBuildServerHost;
    }
    // Ensures a trailing '/' before the host becomes the report base address.
    if (product.serverHost.back() != u'/') {
        product.serverHost += u'/';
    }
    statistics.SetReportBaseUrl(product.serverHost);

    // The brand chooses the folder name. A folder that cannot be created is logged, but the load
    // continues.
    state.configFolder = ChooseConfigFolder(product.productBrand, services.configFolders);
    errno = 0;
    if (!CreateFolderTree(state.configFolder)) {
        const int error = errno;
        LogError("create folder=[%s] failed! err=[%d]", Narrow(state.configFolder).c_str(), error);
    }

    // Read just before the run configuration file name, which needs it.
    Read(document, u"ProductID", product.productId);
    // Without a folder the file would land in whatever the current folder is; no run configuration then.
    state.runConfigPath.clear();
    if (!state.configFolder.empty()) {
        // Example: with configFolder "/x/" and product id "1001", the path is
        // "/x/KIV_DOWNTASK_1001.xml".
        state.runConfigPath = state.configFolder + u"KIV_DOWNTASK_" + product.productId + u".xml";
    }
    Read(document, u"AppID", product.appId);
    Read(document, u"Channel", product.channel);

    ReadGroup(document, u"Downurl", u"Url_Down", product.downurl);
    // A missing check counts as a 32-bit system, and then the x64 group is not read.
    const bool is64Bit = services.is64BitSystem ? services.is64BitSystem() : false;
    if (is64Bit) {
        ReadGroup(document, u"Downurl_x64", u"Url_Down", product.downurlX64);
    }
    Read(document, u"InstallTime", product.installTime);
    ReadGroup(document, u"Installurl", u"Url_Install", product.installurl);

    Read(document, u"Url_License", product.urlLicense);
    // An empty licence address falls back to the build's default.
    if (product.urlLicense.empty()) {
        product.urlLicense = kBuildLicenseUrl;
    }
    Read(document, u"UserAgreementUrl", product.userAgreementUrl);
    Read(document, u"PrivacyAgreementUrl", product.privacyAgreementUrl);
    Read(document, u"Languages", product.languages);
    Read(document, u"Dotnetminver", product.dotnetMinVer);
    Read(document, u"Dotneturl", product.dotnetUrl);
    Read(document, u"AgreeUserLicense", product.agreeUserLicense);
    Read(document, u"StartupProduct", product.startupProduct);
    Read(document, u"Url_Jump", product.urlJump);
    Read(document, u"InstallErrorUrl", product.installErrorUrl);
    Read(document, u"NotSupportWin32", product.notSupportWin32);

    ReadDependents(document, product.dependents, statistics);

    RecordChannel(product);

    // No server path is known yet, so only the product's own custom path or an earlier
    // installation decides; an empty result keeps the state's current proposal.
    std::u16string installFolder = ResolveInstallFolder(product, {});
    if (!installFolder.empty()) {
        state.defaultInstallFolder = std::move(installFolder);
    }

    // The client sign for the brand is reused or created, then stored in statistics and passed to
    // the report.
    const std::u16string clientSign = GetOrCreateClientSign(product.productBrand);
    statistics.SetText("product_id", product.productId);
    statistics.SetText("client_sign", clientSign);
    statistics.SetText("channel", product.channel);
    statistics.SetText("defchannel", ReadTrnvoxDefault());

    // The announcement to the maker's service; whoever owns the service client supplies it.
    if (services.productSeriesReport) {
        services.productSeriesReport(WideToUtf8(product.productId), WideToUtf8(clientSign));
    }
    return true;
}

// Default report callback that posts the product id and client sign to the service.
void SendProductSeriesReport(const std::string& productId, const std::string& clientSign) {
    PostProductSeries(productId, clientSign);
}

bool LoadLocalXml(InstallerState& state, const LocalXmlServices& services) {
    // Reads the product configuration from the executable's embedded resource; a missing resource
    // arrives as a null view and fails the load.
    return LoadLocalXmlFromBytes(FindEmbeddedResource(kProductConfigResourceType, kProductConfigResourceId),
                                 state, services);
}
