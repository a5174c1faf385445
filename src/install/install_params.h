// The command lines that the package installers and the fork instance are started with, and the host
// information file that the companion product's installer reads in the fork instance.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// "/VERYSILENT /NOPAGE /LANG=" + langCode
std::u16string SilentPiece(std::u16string_view langCode);
// " /LOG=\"" + tempFolder + "KIV-" + productName + ".log\""; tempFolder ends with '/'. Without a temporary
// folder there is no path and no piece: a bare name would land wherever the package installer runs.
std::u16string InstallerLogPath(std::u16string_view tempFolder, std::u16string_view productName);
std::u16string LogPiece(std::u16string_view logPath);
// " /installpath: \"folder\" /DIR=\"folder\""
std::u16string FolderPiece(std::u16string_view folder);
// " /KIVWIN=" + the handle in upper-case hexadecimal
std::u16string WindowPiece(std::uint32_t window);
// " /PID=" + the id in decimal
std::u16string ProductPiece(std::int32_t productId);
// " /TOKEN_PRODUCTINSTALL_ARG=" + arguments
std::u16string ExtraArgumentsPiece(std::u16string_view arguments);
inline constexpr std::u16string_view kNoRunPiece = u" /NOTRUN";
// " /HOSTINFOPATH=\"path\""
std::u16string HostInfoPiece(std::u16string_view path);
// What the .NET Framework's installer gets, and nothing more.
inline constexpr std::u16string_view kDotNetInstallerParams = u"/VERYSILENT /NOPAGE ";

// The folder a product is installed into: installPath + brand + "/" + productName + "/" (plain
// concatenation: an installPath without its final '/' glues the brand to its last folder name).
std::u16string ProductInstallFolder(std::u16string_view installPath, std::u16string_view brand,
                                    std::u16string_view productName);

struct HostInfo {
    std::u16string productId;
    std::u16string productVersion;    // "prodcutver": the host's product version
    std::u16string installerVersion;  // "kivversion": the running installer's file version
    std::u16string selectLang;
};

// {"product_id":"..","prodcutver":"..","kivversion":"..","selectlang":".."} on one line, each value with
// '"' and '\' escaped.
std::u16string HostInfoText(const HostInfo& info);
// tempFolder + "kiv_fork_orb_" + local time as "%Y%m%d%H%M%S" + ".txt"; empty without a temporary folder
// (and HostInfoPiece of an empty path is empty).
std::u16string HostInfoPath(std::u16string_view tempFolder, std::time_t when);
// Writes the text as UTF-16 little-endian without a byte-order mark into a fresh file at path (an
// existing file or symlink of that name is replaced, never followed). False when it cannot be written.
bool WriteHostInfoFile(std::u16string_view path, const HostInfo& info);

// The fork instance's arguments after the program: "OnlyForkInstallDependent=1", "HostLang=..",
// "HostVersion=..", "HostHwnd=" + the window handle as a signed decimal.
std::vector<std::string> ForkArguments(std::u16string_view selectLang, std::u16string_view hostVersion,
                                       std::uint32_t window);
// The same as one command line for the log: the program in double quotes, then the arguments.
std::u16string ForkCommandLine(std::u16string_view program, const std::vector<std::string>& arguments);
