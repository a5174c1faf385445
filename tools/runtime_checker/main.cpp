// kiv-runtime-check: tells the installer whether a runtime its product can use is present. It reads its
// configuration "<its own path>.config" (the <startup> element's <supportedRuntime version="..."/>
// entries), keeps the runtimes it knows, and exits 0 when one of them is registered on this machine.
// A runtime counts as present when the machine's registry store records it as installed, the way the
// runtime's own setup does (see README.md).
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/text_convert.h"
#include "foundation/xml_document.h"
#include "platform/system_queries.h"

namespace {

enum ExitCode { kPresent = 0, kBadConfig = 1, kNoKnownRuntime = 2, kNotPresent = 3 };

struct KnownRuntime {
    std::u16string_view name;
    std::u16string_view registeredVersion;  // the version the registry query must find
};
constexpr KnownRuntime kKnownRuntimes[] = {{u"v2.0.50727", u"2.0"}, {u"v4.0", u"4.0"}};

int Fail(int code, const std::string& reason) {
    std::printf("Check .Net Framework 2.0 Error: %s\n", reason.c_str());
    return code;
}

// The versions of the supportedRuntime entries, in the order the configuration lists them.
bool ReadSupportedRuntimes(const std::string& path, std::vector<std::u16string>& runtimes,
                           std::string& error) {
    CXmlDocument document;
    if (!document.LoadFile(path)) {
        error = "cannot read " + path + ": " + WideToUtf8(document.GetResult());
        return false;
    }
    if (!document.FindElement(u"configuration") || !document.FindChildElement(u"startup") ||
        !document.EnterElement()) {
        error = path + " has no configuration/startup element";
        return false;
    }
    while (document.FindChildElement(u"supportedRuntime")) {
        if (document.EnterElement()) {
            runtimes.push_back(document.GetAttribute(u"version"));
            document.LeaveElement();
        }
    }
    return true;
}

}  // namespace

int main() {
    const std::string configPath = WideToUtf8(OwnModulePath()) + ".config";
    std::vector<std::u16string> runtimes;
    std::string error;
    if (!ReadSupportedRuntimes(configPath, runtimes, error)) {
        return Fail(kBadConfig, error);
    }
    bool anyKnown = false;
    for (const auto& runtime : runtimes) {
        for (const auto& known : kKnownRuntimes) {
            if (runtime != known.name) {
                continue;
            }
            anyKnown = true;
            if (IsDotNetVersionInstalled(known.registeredVersion)) {
                std::printf(".Net Framework 2.0 runtime %s is well.\n", WideToUtf8(runtime).c_str());
                return kPresent;
            }
        }
    }
    if (!anyKnown) {
        return Fail(kNoKnownRuntime, "the configuration names no supported runtime");
    }
    return Fail(kNotPresent, "no supported runtime is installed");
}
