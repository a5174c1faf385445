#include "demo_product.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

#include "foundation/text_convert.h"
#include "platform/registry.h"
#include "platform/system_queries.h"

namespace {

constexpr const char16_t* kBrandKey = u"Software\\Velmora\\";

bool WriteFile(const std::string& path, const std::string& content, mode_t mode, std::string& error) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    file.close();
    if (!file || ::chmod(path.c_str(), mode) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::u16string InstallTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32] = {};
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return Utf8ToWide(text);
}

}  // namespace

DemoProduct DemoProductFor(std::uint32_t id) {
    switch (id) {
        case 10734:
            return {id, "Velmora Lumio", "lumio"};
        case 10756:
            return {id, "Velmora Codec Pack", "velmora-codecs"};
        case 10819:
            return {id, "Velmora Orbisto", "orbisto"};
        default:
            return {id, "Velmora Demo " + std::to_string(id), "velmora-demo"};
    }
}

std::string InstalledExePath(const DemoProduct& product, const std::string& folder) {
    if (!folder.empty() && folder.back() == '/') {
        return folder + product.exe;
    }
    return folder + "/" + product.exe;
}

bool InstallDemoProduct(const DemoProduct& product, const std::string& folder, const std::string& version,
                        std::string& error) {
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    if (!CreateFolderTree(Utf8ToWide(trimmed))) {
        error = "cannot create the folder " + folder;
        return false;
    }
    const std::string program = "#!/bin/sh\necho " + ShellQuoted(product.name + " " + version) + " \"$@\"\n";
    return WriteFile(InstalledExePath(product, folder), program, 0755, error) &&
           WriteFile(trimmed + "/version.txt", version + "\n", 0644, error);
}

bool RegisterDemoProduct(const DemoProduct& product, const std::string& folder, const std::string& version) {
    const std::u16string path = kBrandKey + Utf8ToWide(product.name);
    bool written = true;
    for (const auto view : {RegistryView::Bits32, RegistryView::Bits64}) {
        auto key = RegistryKey::Open(RegistryHive::LocalMachine, view, path, true);
        written = written && key && key->WriteDword(u"PID", product.id) &&
                  key->WriteString(u"InstallInfo", InstallTimeText()) &&
                  key->WriteString(u"Version", Utf8ToWide(version)) &&
                  key->WriteString(u"InstallName", Utf8ToWide(InstalledExePath(product, folder))) &&
                  key->WriteString(u"InstallPath", Utf8ToWide(folder));
    }
    return written;
}
