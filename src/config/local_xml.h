// Reading the embedded product configuration at start-up, and what follows from it: the work folder,
// the installation folder proposed to the user, the sales channel record and the first statistics.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "config/installer_state.h"
#include "platform/system_queries.h"
#include "telemetry/statistics_store.h"

// Where the embedded product configuration lives among the executable's resources.
inline constexpr std::u16string_view kProductConfigResourceType = u"XML";
inline constexpr int kProductConfigResourceId = 106;

// The three places the work folder may live, best first; each gives brand's folder (ending in '/') and
// creates it, or gives nothing.
struct ConfigFolderCandidates {
    std::function<std::u16string(std::u16string_view brand)> machineData = PublicDocumentsSubFolder;
    std::function<std::u16string(std::u16string_view brand)> besideExecutable = ExeSubFolder;
    std::function<std::u16string(std::u16string_view brand)> temporary = TempSubFolder;
};

// Announces the product to the maker's service (product id and client sign, UTF-8). Waits for the answer;
// its outcome changes nothing here.
using ProductSeriesReport = std::function<void(const std::string& productId, const std::string& clientSign)>;
// The process's own: the service API's product series post.
void SendProductSeriesReport(const std::string& productId, const std::string& clientSign);

// What LoadLocalXml works with besides the document; the defaults are the process's own.
struct LocalXmlServices {
    StatStore* statistics = nullptr;  // nullptr: the process's store
    std::function<bool()> is64BitSystem = IsWow64;
    ConfigFolderCandidates configFolders;
    // Not sent when empty.
    ProductSeriesReport productSeriesReport = SendProductSeriesReport;
};

// Reads the embedded configuration ("XML" 106) into state.product and derives the folders, the channel
// record and the statistics from it. False, with one log line, when the resource is missing or empty, is
// not well-formed, or has no Product element; a missing setting is never an error.
bool LoadLocalXml(InstallerState& state, const LocalXmlServices& services = {});
// The same over the resource's bytes: a null data pointer stands for a missing resource.
bool LoadLocalXmlFromBytes(std::string_view resource, InstallerState& state,
                           const LocalXmlServices& services = {});

// The first of the candidates where a file can be created, the temporary one when none works; logs
// each candidate that fails and the choice. Empty only when even the temporary folder is unknown.
std::u16string ChooseConfigFolder(std::u16string_view brand, const ConfigFolderCandidates& candidates);

// The installation folder to propose: the server's custom install path, else the configuration's
// CustomInstallPath ("%localappdata%" in any case means the desktop user's local data folder), dropped when
// its root folder does not exist; when that gives nothing, the folder above the brand's folder of an
// earlier installation of the product. Empty when none applies.
std::u16string ResolveInstallFolder(const ProductConfig& product,
                                    std::u16string_view serverCustomInstallPath);

// Records the channel in the maker's shared registry key: the first channel ever recorded on the machine
// and this product's channel.
void RecordChannel(const ProductConfig& product);
