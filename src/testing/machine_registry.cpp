#include "testing/machine_registry.h"

#include <stdexcept>

#include "platform/registry.h"

void WriteMachineString(const std::u16string& keyPath, const std::u16string& name,
                        const std::u16string& value) {
    auto key = RegistryKey::Open(RegistryHive::LocalMachine, RegistryView::Bits32, keyPath, true);
    if (!key || !key->WriteString(name, value)) {
        throw std::runtime_error("cannot write the test registry");
    }
}

void WriteMachineDword(const std::u16string& keyPath, const std::u16string& name, std::uint32_t value) {
    auto key = RegistryKey::Open(RegistryHive::LocalMachine, RegistryView::Bits32, keyPath, true);
    if (!key || !key->WriteDword(name, value)) {
        throw std::runtime_error("cannot write the test registry");
    }
}

std::u16string ReadMachineString(const std::u16string& keyPath, const std::u16string& name) {
    const auto key = RegistryKey::Open(RegistryHive::LocalMachine, RegistryView::Bits32, keyPath, false);
    if (!key) {
        return {};
    }
    return key->ReadString(name, 1024).value_or(u"");
}
