/*
 * Fetches the configuration server's runtime document and folds it into the installer's records.
 * ServerXmlUrl picks the address and LoadServerXml blocks on one request. ReadRuntime then fills
 * the server record, while ReadBind and MergeDependent move each usable bind item into the
 * product's dependents and the statistics' dependent table. Md5List joins a package's MD5 values
 * for those tables, and InstallerVersionForServer shapes the version that the runtime query
 * carries. DeriveEffectiveValues runs afterwards over both records and takes each value the
 * install manager uses from the server or from the embedded configuration.
 */
#include "config/server_config.h"

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "config/installer_state.h"
#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "foundation/text_number.h"
#include "foundation/text_values.h"
#include "foundation/threads.h"
#include "foundation/url.h"
#include "foundation/xml_document.h"
#include "net/curl_request.h"
#include "telemetry/installer_events.h"

namespace {

// The version the server is told when the installer carries none.
constexpr std::u16string_view kVersionWithoutNote = u"3.0.5";

// Log lines, the analytics event and the track id lookup all take narrow text, so every conversion
// goes through this one helper.
std::string Narrow(std::u16string_view text) {
    return WideToAnsi(text);
}

// A field whose element is absent keeps its value. privacy_agreement_url is the one value written
// into the product record rather than the server record, so it replaces the embedded page
// directly.
void ReadRuntime(CXmlDocument& document, ProductConfig& product, ServerRuntimeConfig& server) {
    // The document's order, which is also the order the values were always read in.
    const std::pair<std::u16string_view, std::u16string*> fields[] = {
        {u"name", &server.name},
        {u"version", &server.version},
        {u"process_name", &server.processName},
        {u"install_url", &server.installUrl},
        {u"download_url_x64", &server.downloadUrlX64},
        {u"download_url", &server.downloadUrl},
        {u"download_url_with_framework", &server.downloadUrlWithFramework},
        {u"download_url_net", &server.downloadUrlNet},
        {u"download_url_net_with_framework", &server.downloadUrlNetWithFramework},
        {u"banner_url", &server.bannerUrl},
        {u"oiap_url", &server.oiapUrl},
        {u"user_agreement_url", &server.userAgreementUrl},
        {u"privacy_agreement_url", &product.privacyAgreementUrl},
        {u"md5", &server.md5},
        {u"history_md5_32", &server.historyMd5x32},
        {u"md5_64", &server.md5x64},
        {u"history_md5_64", &server.historyMd5x64},
        {u"filesize", &server.fileSize},
        {u"netfx_minver", &server.netfxMinVer},
        {u"netfxlite_url", &server.netfxliteUrl},
        {u"languages", &server.languages},
        {u"Url_Jump", &server.urlJump},
        {u"install_error_url", &server.installErrorUrl},
        {u"custom_install_path", &server.customInstallPath},
        {u"is_allow_install_admin_path", &server.isAllowInstallAdminPath},
        {u"not_support_win32", &server.notSupportWin32},
    };
    for (const auto& [element, field] : fields) {
        ReadChildText(document, element, *field);
    }
}

// Starts from a default item, so an item without ForceInstall stays forced ("true") and fields
// without an element stay empty.
DependentItem ReadItem(CXmlDocument& document) {
    DependentItem item;
    const std::pair<std::u16string_view, std::u16string*> fields[] = {
        {u"ProductID", &item.productId},
        {u"ProductName", &item.productName},
        {u"ProductExe", &item.productExe},
        {u"Url_Down", &item.urlDown},
        {u"Url_Downx64", &item.urlDownX64},
        {u"md5", &item.md5},
        {u"history_md5_32", &item.historyMd5x32},
        {u"md5_64", &item.md5x64},
        {u"history_md5_64", &item.historyMd5x64},
        {u"filesize", &item.fileSize},
        {u"ForceInstall", &item.forceInstall},
        {u"ProductArg", &item.productArg},
        {u"ProductInstallArg", &item.productInstallArg},
        {u"ProductInsCmple", &item.productInsCmple},
        {u"ForkInstall", &item.forkInstall},
    };
    for (const auto& [element, field] : fields) {
        ReadChildText(document, element, *field);
    }
    return item;
}

// A server item replaces the product's dependent of the same id and goes to the end of the list, so the
// installation order follows the server.
void MergeDependent(DependentItem item, std::vector<DependentItem>& dependents, StatStore& statistics) {
    // Only the first entry with the same id is removed; the loop stops there because erase
    // invalidates the iterator.
    for (auto it = dependents.begin(); it != dependents.end(); ++it) {
        if (it->productId == item.productId) {
            dependents.erase(it);
            break;
        }
    }
    // The statistics record is keyed by the id's leading integer. The MD5 list is built before
    // item is moved into the list below, and is then moved into the record.
    const bool forced = item.forceInstall == u"true";
    std::u16string md5List = Md5List(item);
    statistics.UpdateBindTask(LeadingInteger(item.productId), [&](BindTaskStat& record) {
        record.forced = forced ? 1 : 0;
        record.packageMd5 = std::move(md5List);
    });
    // Appending after the erase moves a replaced item to the end: dependents A, B, C with a server
    // item for A become B, C, A.
    dependents.push_back(std::move(item));
}

// Leaves the document where it found it: each entered item is left before the next search, and
// bind is left once no item remains.
void ReadBind(CXmlDocument& document, std::vector<DependentItem>& dependents, StatStore& statistics) {
    if (!document.FindChildElement(u"bind") || !document.EnterElement()) {
        return;
    }
    while (document.FindChildElement(u"item")) {
        // An item that cannot be entered is not read.
        if (!document.EnterElement()) {
            continue;
        }
        DependentItem item = ReadItem(document);
        // Narrowed here because item may be moved into the list before the log line uses the id.
        const std::string productId = Narrow(item.productId);
        // An item is kept only with an id and at least one package URL. An id alone is dropped,
        // yet it is still logged below.
        if (!item.productId.empty() && (!item.urlDown.empty() || !item.urlDownX64.empty())) {
            MergeDependent(std::move(item), dependents, statistics);
        }
        LogInfo("LoadServerXml bind.item pid=[%s].", productId.c_str());
        document.LeaveElement();
    }
    document.LeaveElement();
}

}  // namespace

// For example, md5 "a", history_md5_32 "", history_md5_64 "c" and md5_64 "d" give "a,c,d". A comma
// goes only between values, and four empty values give an empty list.
std::u16string Md5List(std::u16string_view md5, std::u16string_view historyMd5x32,
                       std::u16string_view historyMd5x64, std::u16string_view md5x64) {
    std::u16string list;
    for (const std::u16string_view value : {md5, historyMd5x32, historyMd5x64, md5x64}) {
        if (value.empty()) {
            continue;
        }
        if (!list.empty()) {
            list += u',';
        }
        list += value;
    }
    return list;
}

std::u16string Md5List(const ServerRuntimeConfig& server) {
    return Md5List(server.md5, server.historyMd5x32, server.historyMd5x64, server.md5x64);
}

std::u16string Md5List(const DependentItem& item) {
    return Md5List(item.md5, item.historyMd5x32, item.historyMd5x64, item.md5x64);
}

std::u16string InstallerVersionForServer(std::u16string_view fileVersion) {
    if (fileVersion.empty()) {
        return std::u16string(kVersionWithoutNote);
    }
    std::u16string version;
    std::size_t start = 0;
    for (int part = 0; part < 3; ++part) {
        std::size_t end = fileVersion.find(u'.', start);
        if (end == std::u16string_view::npos) {
            end = fileVersion.size();
        }
        if (part > 0) {
            version += u'.';
        }
        // With "5", start reaches 2 past a one-character text, where substr would throw
        // std::out_of_range; this guard gives empty text instead.
        const std::u16string_view number =
            start < fileVersion.size() ? fileVersion.substr(start, end - start) : std::u16string_view();
        version += SignedText(LeadingInteger(number));
        start = end + 1;
    }
    return version;
}

// The file form, for AppID "7", Channel "9" and package "a/b/pkg.exe", is "a/b/xml/7_9.xml"; a
// package without "/" is used whole as the base. Otherwise each hook left empty contributes empty
// text, or x86 for the platform, and serverHost's trailing "/" separates it from "rest".
std::u16string ServerXmlUrl(const ProductConfig& product, const ServerXmlServices& services) {
    if (!product.appId.empty() && !product.channel.empty()) {
        const std::u16string& package = product.downurl.url;
        const auto slash = package.rfind(u'/');
        std::u16string url = slash == std::u16string::npos ? package : package.substr(0, slash);
        return url + u"/xml/" + product.appId + u"_" + product.channel + u".xml";
    }
    const std::u16string clientSign = services.clientSign ? services.clientSign(product.productBrand) : u"";
    const std::u16string fileVersion = services.ownFileVersion ? services.ownFileVersion() : u"";
    const bool is64Bit = services.is64BitSystem ? services.is64BitSystem() : false;
    return product.serverHost + u"rest/v2/downloader/runtime/?client_sign=" + clientSign + u"&product_id=" +
           product.productId + u"&kiv=" + InstallerVersionForServer(fileVersion) + u"&platform=" +
           (is64Bit ? u"win_x64" : u"win_x86");
}

bool LoadServerXml(ProductConfig& product, ServerRuntimeConfig& server, const ServerXmlServices& services) {
    StatStore& statistics = services.statistics != nullptr ? *services.statistics : Statistics();
    const std::u16string url = ServerXmlUrl(product, services);
    LogInfo("LoadServerXml, url=[%s].", Narrow(url).c_str());

    // resultCode receives the transfer's result. The answer is parsed whatever it holds, so a
    // failed request simply finds no vlrp element below.
    int resultCode = 0;
    const std::string answer = CurlRequest(kCurlGet, url, {}, true, false, std::string(), resultCode);

    CXmlDocument document;
    document.SetDocument(CXmlDocument::DecodeUtf8(answer));
    if (document.FindElement(u"vlrp") && document.FindChildElement(u"downloader") &&
        document.EnterElement()) {
        // A document without runtime still gets the time parameter and still has its bind read.
        if (document.FindChildElement(u"runtime")) {
            LogInfo("LoadServerXml downloader.runtime.");
            document.EnterElement();
            ReadRuntime(document, product, server);
            document.LeaveElement();
        }
        // A new address per start, so that no cache between us and the server serves an old banner.
        server.bannerUrl = AddTimeParam(server.bannerUrl);
        ReadBind(document, product.dependents, statistics);
    }

    // Sent after parsing, so it carries the server record as it now stands: on a failed fetch, the
    // earlier values together with the failing result code.
    if (services.downloaderConfigEvent) {
        DownloaderConfigEvent event;
        event.name = Narrow(server.name);
        event.exeName = Narrow(server.processName);
        event.pkgSize = LeadingInteger64(server.fileSize);
        event.pkgUrl = Narrow(server.downloadUrl);
        event.pkgMd5 = Narrow(server.md5);
        event.x64PkgUrl = Narrow(server.downloadUrlX64);
        event.x64PkgMd5 = Narrow(server.md5x64);
        event.errorCode = resultCode;
        services.downloaderConfigEvent(event);
    }

    // Set on every call from whatever the server record holds, even when the fetch failed.
    statistics.SetText("serverxmlmd5", Md5List(server));
    statistics.SetText("xmlprodcutver", server.version);

    // Asked on every call, whether or not the fetch succeeded.
    if (services.fetchTrackId) {
        statistics.SetTrackId(services.fetchTrackId(Narrow(product.productId)));
    }
    return true;
}

// Passes the event's fields to the analytics report one by one, in the event's order.
void SendDownloaderConfigEvent(const DownloaderConfigEvent& event) {
    ReportDownloaderConfig(event.name, event.exeName, event.pkgSize, event.pkgUrl, event.pkgMd5,
                           event.x64PkgUrl, event.x64PkgMd5, event.errorCode);
}

std::u16string FetchProductTrackId(const std::string& productId) {
    return FetchTrackId(productId);
}

bool LoadServerXml(InstallerState& state, const ServerXmlServices& services) {
    return LoadServerXml(state.product, state.server, services);
}

// Meant to run after LoadServerXml, since most choices prefer the server's value when it has one.
void DeriveEffectiveValues(const ProductConfig& product, const ServerRuntimeConfig& server,
                           EffectiveValues& values) {
    if (!server.netfxMinVer.empty() && !server.netfxliteUrl.empty()) {
        values.dotnetMinVer = server.netfxMinVer;
        values.dotnetUrl = server.netfxliteUrl;
    } else if (!product.dotnetMinVer.empty() && !product.dotnetUrl.empty()) {
        values.dotnetMinVer = product.dotnetMinVer;
        values.dotnetUrl = product.dotnetUrl;
    }
    values.installPageUrl = product.installurl.url;
    // The server's page wins only when Installurl's onlyUseLocalUrl is exactly "0"; "1", an empty
    // flag or a missing flag all keep the local URL.
    if (product.installurl.onlyUseLocalUrl == u"0" && !server.installUrl.empty()) {
        values.installPageUrl = server.installUrl;
    }
    // The banner comes from the server alone and stays empty when the server sent none.
    values.bannerUrl = server.bannerUrl;
    values.licenseUrl = server.oiapUrl.empty() ? product.urlLicense : server.oiapUrl;
    values.languages = server.languages.empty() ? product.languages : server.languages;
    // Always taken from the embedded InstallTime: "600" keeps 600, and "601" gives 240.
    values.installSeconds = InstallTimeSeconds(product.installTime);
}
