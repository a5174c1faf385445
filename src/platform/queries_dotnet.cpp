// The .NET Framework queries and the hidden child process.
#include <string>

#include "platform/process_runner.h"
#include "platform/queries_common.h"
#include "platform/system_queries.h"

using queries::Narrow;

namespace {

constexpr char16_t kNetFrameworkKey[] = u"SOFTWARE\\Microsoft\\.NETFramework\\";
constexpr char16_t kNdpKey[] = u"Software\\Microsoft\\NET Framework Setup\\NDP";
// Upper bounds on the characters read for the InstallRoot and Version values, passed to
// ReadString.
constexpr std::size_t kInstallRootRead = 260;
constexpr std::size_t kVersionRead = 260;
constexpr std::size_t kMaxNdpName = 256;

// Looks only at the machine hive's 32-bit view, as every query in this file does.
bool KeyExists(std::u16string_view path) {
    return RegistryKey::Open(RegistryHive::LocalMachine, RegistryView::Bits32, path, false).has_value();
}

// The leading decimal number of text, as the C library's wide-to-integer conversion reads it (0 without).
int LeadingNumber(std::u16string_view text) {
    // Skips leading spaces and tabs, then reads digits up to the first non-digit: "5 SP1" gives 5,
    // and "x5" gives 0.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) {
        ++i;
    }
    long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // Clamps to the largest int instead of overflowing, so a long run of digits gives
        // 2147483647.
        if (value > 0x7FFFFFFF) {
            return 0x7FFFFFFF;
        }
    }
    return static_cast<int>(value);
}

// The number before the first '.' and the one between the first and the second '.'.
std::pair<int, int> MajorMinor(std::u16string_view version) {
    // Example: "4.5.2" gives (4, 5), "4" gives (4, 0), and "" gives (0, 0).
    const auto dot = version.find(u'.');
    const int major = LeadingNumber(version.substr(0, dot));
    const int minor = dot == std::u16string_view::npos ? 0 : LeadingNumber(version.substr(dot + 1));
    return {major, minor};
}

}  // namespace

bool HasDotNet2() {
    // One of the two policy keys must exist, followed by a non-empty InstallRoot under the
    // .NETFramework key. A missing key or value gives false.
    if (!KeyExists(u"SOFTWARE\\Microsoft\\.NETFramework\\policy\\v2.0") &&
        !KeyExists(u"SOFTWARE\\Microsoft\\.NETFramework\\policy\\v2.0.50727")) {
        return false;
    }
    const auto key =
        RegistryKey::Open(RegistryHive::LocalMachine, RegistryView::Bits32, kNetFrameworkKey, false);
    const auto root = key ? key->ReadString(u"InstallRoot", kInstallRootRead) : std::nullopt;
    return root && !root->empty();
}

bool IsDotNetVersionInstalled(std::u16string_view minimumVersion) {
    const auto [wantedMajor, wantedMinor] = MajorMinor(minimumVersion);
    // Only majors 2, 3 and 4 are known, so "1.1" or "5.0" is never reported as installed.
    if (wantedMajor < 2 || wantedMajor > 4) {
        return false;
    }
    const auto ndp = RegistryKey::Open(RegistryHive::LocalMachine, RegistryView::Bits32, kNdpKey, false);
    if (!ndp) {
        return false;
    }
    for (const auto& name : ndp->SubKeys()) {
        // Subkey names longer than kMaxNdpName are skipped without being read.
        if (name.empty() || name.size() > kMaxNdpName) {
            continue;
        }
        // "v2.0.50727" gives "2", "v4" gives "4".
        const auto dot = name.find(u'.');
        // Takes the text between the first character and the first dot, or up to the end when
        // there is no dot. A name such as "CDF" gives "DF" and is skipped below.
        const std::u16string_view majorText =
            std::u16string_view(name).substr(1, dot == std::u16string::npos ? dot : dot - 1);
        if (majorText != u"2" && majorText != u"3" && majorText != u"4") {
            continue;
        }
        const int major = majorText[0] - u'0';
        // Version 4 keeps its Install and Version values in the Full subkey; the other versions
        // keep them in the version key itself.
        const auto entry = ndp->OpenSubKey(major == 4 ? name + u"\\Full" : name);
        if (!entry || entry->ReadDword(u"Install") != 1u) {
            continue;
        }
        const auto version = entry->ReadString(u"Version", kVersionRead);
        if (!version) {
            continue;
        }
        // Only the installed minor is taken from Version; the installed major is the one read from
        // the key name.
        const int installedMinor = MajorMinor(*version).second;
        // A .NET 4 installation does not run 2.x or 3.x programs.
        const bool met =
            major == 4 ? (wantedMajor == 4 && installedMinor >= wantedMinor)
                       : (wantedMajor < major || (wantedMajor == major && installedMinor >= wantedMinor));
        if (met) {
            return true;
        }
    }
    return false;
}

// Each argument split from the text is converted to UTF-8. Success means the program ran, ended by
// itself within the bound and exited with 0.
bool RunHiddenAndWait(std::u16string_view commandLine, std::chrono::milliseconds bound) {
    std::vector<std::string> arguments;
    for (const auto& argument : SplitProcessCommandLine(commandLine)) {
        arguments.push_back(Narrow(argument));
    }
    const auto exitCode = RunAndWait(arguments, bound);
    return exitCode && *exitCode == 0;
}

bool RunProbeQuietly(std::u16string_view commandLine) {
    // Nothing runs unless HasDotNet2 reports .NET 2.
    if (commandLine.empty() || !HasDotNet2()) {
        return false;
    }
    constexpr char16_t kNoGui[] = u"NoGuiFromShim";
    auto key = RegistryKey::Open(RegistryHive::LocalMachine, RegistryView::Bits32, kNetFrameworkKey, false);
    std::optional<std::uint32_t> before;
    bool switched = false;
    if (key) {
        before = key->ReadDword(kNoGui);
        // NoGuiFromShim is set to 1 only when it is missing or 0. An existing non-zero value is
        // left alone and is not touched afterwards.
        if (before.value_or(0) == 0) {
            switched = key->WriteDword(kNoGui, 1);
        }
    }
    const bool result = RunHiddenAndWait(commandLine);
    // Restores only when this call changed the value, and only after the program has ended or been
    // killed.
    if (switched) {
        // Back as it was: a value that was 0 stays 0, a missing one goes again.
        if (before) {
            key->WriteDword(kNoGui, *before);
        } else {
            key->DeleteValue(kNoGui);
        }
    }
    return result;
}
