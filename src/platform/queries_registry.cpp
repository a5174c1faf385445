// The client sign and the registry entries of the maker's products.
#include <sys/stat.h>

#include <utility>

#include "foundation/identifiers.h"
#include "platform/queries_common.h"
#include "platform/system_queries.h"

using queries::BrandOrDefault;
using queries::Narrow;

namespace {

// The client sign is read 100 bytes at most into a larger zeroed buffer, so its terminator never needs
// room within those 100 bytes.
constexpr std::size_t kClientSignRead = 100 + 2;
// ReadString rejects any text whose UTF-16 units plus a two-byte terminator exceed this, so 510
// bytes admits at most 254 units.
constexpr std::size_t kProductValueRead = 510;
// At most 129 units: 129 * 2 + 2 = 260.
constexpr std::size_t kCompanionRead = 260;
// At most 49 units; a longer default value reads as absent.
constexpr std::size_t kTrnvoxRead = 100;
// Product sub-keys whose names are longer than this many units are skipped unread.
constexpr std::size_t kMaxSubKeyName = 260;

constexpr char16_t kClientSign[] = u"ClientSign";
constexpr char16_t kTrnvoxKey[] = u"Software\\Trnvox\\";
constexpr char16_t kCompanionKey[] = u"Software\\Velmora\\Velmora Orbisto";
constexpr char16_t kCompatLayersKey[] =
    u"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers\\";

// With a brand name "X" this gives Software\X\X Tidewell\.
std::u16string ClientSignKeyA(std::u16string_view brand) {
    const std::u16string name = BrandOrDefault(brand);
    return u"Software\\" + name + u"\\" + name + u" Tidewell\\";
}

std::u16string ClientSignKeyB(std::u16string_view brand) {
    return u"Software\\" + BrandOrDefault(brand) + u"\\TRN\\";
}

// Gives nullopt when the key is missing, or when the value is missing, not a string, or too long
// for maxBytes.
std::optional<std::u16string> ReadStringValue(RegistryHive hive, RegistryView view, std::u16string_view path,
                                              std::u16string_view name, std::size_t maxBytes) {
    const auto key = RegistryKey::Open(hive, view, path, false);
    return key ? key->ReadString(name, maxBytes) : std::nullopt;
}

// An empty path is refused before stat is called; stat follows symlinks, so a link to a regular
// file counts.
bool IsExistingFile(std::u16string_view path) {
    struct stat info {};
    return !path.empty() && ::stat(Narrow(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// An empty result means no matching product or an empty value; the two cannot be told apart.
std::u16string InstalledProductValue(std::u16string_view brand, std::uint32_t productId,
                                     std::u16string_view name) {
    std::u16string value;
    FindInstalledProductValue(brand, name, value, productId, RegistryHive::LocalMachine);
    return value;
}

}  // namespace

std::u16string ReadClientSign(std::u16string_view brand) {
    const std::u16string keyA = ClientSignKeyA(brand);
    const std::u16string keyB = ClientSignKeyB(brand);
    // Searched in this order, so a sign under the user's key wins over the machine's.
    const std::pair<RegistryHive, const std::u16string*> places[] = {{RegistryHive::CurrentUser, &keyA},
                                                                     {RegistryHive::LocalMachine, &keyA},
                                                                     {RegistryHive::LocalMachine, &keyB}};
    for (const auto& [hive, path] : places) {
        // An empty sign is no sign: stopping at it would make every run invent a new one.
        auto sign = ReadStringValue(hive, RegistryView::Bits32, *path, kClientSign, kClientSignRead);
        if (sign && !sign->empty()) {
            return std::move(*sign);
        }
    }
    return {};
}

// The new sign is written only to the machine's two keys, and keys that fail to open are skipped
// silently, so the returned sign may not be stored anywhere.
std::u16string GetOrCreateClientSign(std::u16string_view brand) {
    std::u16string sign = ReadClientSign(brand);
    if (!sign.empty()) {
        return sign;
    }
    sign = NewClientSignText();
    for (const auto& path : {ClientSignKeyA(brand), ClientSignKeyB(brand)}) {
        if (auto key = RegistryKey::Open(RegistryHive::LocalMachine, RegistryView::Bits32, path, true)) {
            key->WriteString(kClientSign, sign);
        }
    }
    return sign;
}

// Sub-keys are tried in SubKeys order, sorted by upper-cased name, and the first match wins. A
// match has a PID equal to productId and a non-empty install entry. It returns true even when
// valueName is absent, and value is then left unchanged.
bool FindInstalledProductValue(std::u16string_view brand, std::u16string_view valueName,
                               std::u16string& value, std::uint32_t productId, RegistryHive root) {
    const auto products =
        RegistryKey::Open(root, RegistryView::Bits32, u"Software\\" + BrandOrDefault(brand), false);
    if (!products) {
        return false;
    }
    for (const auto& name : products->SubKeys()) {
        if (name.size() > kMaxSubKeyName) {
            continue;
        }
        const auto product = products->OpenSubKey(name);
        // A missing or non-Dword PID is nullopt, which never equals productId.
        if (!product || product->ReadDword(u"PID") != productId) {
            continue;
        }
        auto installed = product->ReadString(u"InstallInfo", kProductValueRead);
        // InstallDate is tried only when InstallInfo cannot be read; an empty InstallInfo rejects
        // the product.
        if (!installed) {
            installed = product->ReadString(u"InstallDate", kProductValueRead);
        }
        if (!installed || installed->empty()) {
            continue;
        }
        auto wanted = product->ReadString(valueName, kProductValueRead);
        if (wanted && !wanted->empty()) {
            value = std::move(*wanted);
        }
        return true;
    }
    return false;
}

bool IsProductRegistered(std::u16string_view brand, std::uint32_t productId) {
    std::u16string ignored;
    return FindInstalledProductValue(brand, u"Version", ignored, productId, RegistryHive::LocalMachine);
}

std::u16string InstalledProductVersion(std::u16string_view brand, std::uint32_t productId) {
    return InstalledProductValue(brand, productId, u"Version");
}

std::u16string InstalledProductInstallName(std::u16string_view brand, std::uint32_t productId) {
    return InstalledProductValue(brand, productId, u"InstallName");
}

std::u16string InstalledProductInstallPath(std::u16string_view brand, std::uint32_t productId) {
    return InstalledProductValue(brand, productId, u"InstallPath");
}

std::u16string CompanionInstallName() {
    std::u16string last;
    // The 64-bit view is tried first. If neither name is an existing file, the last name read is
    // returned, which is the 32-bit one when both exist.
    for (const auto view : {RegistryView::Bits64, RegistryView::Bits32}) {
        auto name =
            ReadStringValue(RegistryHive::LocalMachine, view, kCompanionKey, u"InstallName", kCompanionRead);
        if (!name) {
            continue;
        }
        if (IsExistingFile(*name)) {
            return std::move(*name);
        }
        last = std::move(*name);
    }
    return last;
}

bool IsCompanionInstalled() {
    return IsExistingFile(CompanionInstallName());
}

void WriteTrnvoxValue(std::u16string_view productId, std::u16string_view appId, std::u16string_view channel) {
    auto key = RegistryKey::Open(RegistryHive::LocalMachine, RegistryView::Bits32, kTrnvoxKey, true);
    if (!key) {
        return;
    }
    // The default value is replaced whenever it cannot be read, including when it holds more than
    // 49 units or is not a string.
    if (!key->ReadString(u"", kTrnvoxRead)) {
        key->WriteString(u"", channel);
    }
    // The value is named by appId, falling back to productId when appId is empty.
    key->WriteString(appId.empty() ? productId : appId, channel);
}

std::u16string ReadTrnvoxDefault() {
    return ReadStringValue(RegistryHive::LocalMachine, RegistryView::Bits32, kTrnvoxKey, u"", kTrnvoxRead)
        .value_or(std::u16string());
}

std::uint32_t ReadUserDword(std::u16string_view subKey, std::u16string_view valueName) {
    const auto key = RegistryKey::Open(RegistryHive::CurrentUser, RegistryView::Bits64, subKey, false);
    // A missing key or value gives 0, the same as a stored 0.
    return key ? key->ReadDword(valueName).value_or(0) : 0;
}

void WriteUserDword(std::u16string_view subKey, std::u16string_view valueName, std::uint32_t value) {
    // The key is opened without create, so nothing is written unless the sub-key already exists.
    if (auto key = RegistryKey::Open(RegistryHive::CurrentUser, RegistryView::Bits64, subKey, false)) {
        key->WriteDword(valueName, value);
    }
}

void SetCompatLayer(std::u16string_view layer, std::u16string_view executablePath) {
    constexpr std::size_t kMaxLayer = 50;
    // A layer is cut to its first 50 units; the executable path is the value name, written in both
    // views.
    const std::u16string_view used = layer.substr(0, kMaxLayer);
    for (const auto view : {RegistryView::Bits64, RegistryView::Bits32}) {
        if (auto key = RegistryKey::Open(RegistryHive::LocalMachine, view, kCompatLayersKey, true)) {
            key->WriteString(executablePath, used);
        }
    }
}
