/*
 * Builds the installers' command-line fragments, each starting with a space so that they can be
 * concatenated, together with the fork instance's arguments and the host information file. A piece
 * that depends on an optional path is empty when the path is empty, so concatenation simply drops
 * it. HostInfoText escapes the values, and WriteHostInfoFile encodes the text and writes it
 * through WriteFreshFile.
 */
#include "install/install_params.h"

#include <cstdio>

#include "foundation/text_convert.h"
#include "install/fresh_file.h"

std::u16string SilentPiece(std::u16string_view langCode) {
    return u"/VERYSILENT /NOPAGE /LANG=" + std::u16string(langCode);
}

std::u16string InstallerLogPath(std::u16string_view tempFolder, std::u16string_view productName) {
    if (tempFolder.empty()) {
        return {};  // never a name relative to wherever the process runs
    }
    return std::u16string(tempFolder) + u"KIV-" + std::u16string(productName) + u".log";
}

std::u16string LogPiece(std::u16string_view logPath) {
    if (logPath.empty()) {
        return {};
    }
    return u" /LOG=\"" + std::u16string(logPath) + u"\"";
}

std::u16string FolderPiece(std::u16string_view folder) {
    const std::u16string quoted = u"\"" + std::u16string(folder) + u"\"";
    // The same quoted folder goes under both switch names; the folder itself is inserted as given.
    return u" /installpath: " + quoted + u" /DIR=" + quoted;
}

std::u16string WindowPiece(std::uint32_t window) {
    char text[16];
    // "%X" of a 32-bit value gives at most 8 digits, well within 16 bytes; for example, 0x1A2B
    // becomes "1A2B".
    std::snprintf(text, sizeof text, "%X", window);
    return u" /KIVWIN=" + Utf8ToWide(text);
}

std::u16string ProductPiece(std::int32_t productId) {
    return u" /PID=" + Utf8ToWide(std::to_string(productId));
}

std::u16string ExtraArgumentsPiece(std::u16string_view arguments) {
    return u" /TOKEN_PRODUCTINSTALL_ARG=" + std::u16string(arguments);
}

std::u16string HostInfoPiece(std::u16string_view path) {
    if (path.empty()) {
        return {};
    }
    return u" /HOSTINFOPATH=\"" + std::u16string(path) + u"\"";
}

std::u16string ProductInstallFolder(std::u16string_view installPath, std::u16string_view brand,
                                    std::u16string_view productName) {
    return std::u16string(installPath) + std::u16string(brand) + u"/" + std::u16string(productName) + u"/";
}

namespace {

// Puts a backslash before each '"' and '\': the value a"b becomes a\"b. Every other unit passes
// through unchanged.
std::u16string Escaped(std::u16string_view value) {
    std::u16string out;
    for (const char16_t unit : value) {
        if (unit == u'"' || unit == u'\\') {
            out += u'\\';
        }
        out += unit;
    }
    return out;
}

// Builds one "key":"value" pair; only the value is escaped, not the key.
std::u16string Member(std::u16string_view key, std::u16string_view value) {
    return u"\"" + std::u16string(key) + u"\":\"" + Escaped(value) + u"\"";
}

}  // namespace

std::u16string HostInfoText(const HostInfo& info) {
    // The members come in a fixed order, with no whitespace between them.
    return u"{" + Member(u"product_id", info.productId) + u"," + Member(u"prodcutver", info.productVersion) +
           u"," + Member(u"kivversion", info.installerVersion) + u"," +
           Member(u"selectlang", info.selectLang) + u"}";
}

std::u16string HostInfoPath(std::u16string_view tempFolder, std::time_t when) {
    if (tempFolder.empty()) {
        return {};
    }
    std::tm local{};
    // localtime_r converts to local time without sharing static storage between threads.
    localtime_r(&when, &local);
    char stamp[32];
    // The 14-digit stamp plus its terminator takes 15 bytes, within the 32 reserved.
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    return std::u16string(tempFolder) + u"kiv_fork_orb_" + Utf8ToWide(stamp) + u".txt";
}

bool WriteHostInfoFile(std::u16string_view path, const HostInfo& info) {
    const std::u16string text = HostInfoText(info);
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t unit : text) {
        // Low byte first, then high byte, which gives UTF-16 little-endian; surrogate pairs pass
        // through as two units.
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    // The file is readable by all and writable by its owner.
    return WriteFreshFile(WideToUtf8(path), bytes, 0644);
}

std::vector<std::string> ForkArguments(std::u16string_view selectLang, std::u16string_view hostVersion,
                                       std::uint32_t window) {
    return {
        "OnlyForkInstallDependent=1",
        "HostLang=" + WideToUtf8(selectLang),
        "HostVersion=" + WideToUtf8(hostVersion),
        "HostHwnd=" + std::to_string(static_cast<std::int32_t>(window)),
    };
}

std::u16string ForkCommandLine(std::u16string_view program, const std::vector<std::string>& arguments) {
    std::u16string line = u"\"" + std::u16string(program) + u"\"";
    for (const auto& argument : arguments) {
        // Arguments are appended unquoted, separated by single spaces.
        line += u" " + Utf8ToWide(argument);
    }
    return line;
}
