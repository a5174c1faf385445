// The machine hive of the registry store as the maker's other programs leave it, for tests that give the
// installer something to find there (on a PrivateMachine, so that the store is the test's own).
#pragma once

#include <cstdint>
#include <string>

// Writes a value (and creates the key) in the machine hive's 32-bit view; throws when it cannot.
void WriteMachineString(const std::u16string& keyPath, const std::u16string& name,
                        const std::u16string& value);
void WriteMachineDword(const std::u16string& keyPath, const std::u16string& name, std::uint32_t value);
// A string value of the machine hive's 32-bit view; empty when it is missing.
std::u16string ReadMachineString(const std::u16string& keyPath, const std::u16string& name);
