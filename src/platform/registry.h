// The registry store: the machine's and the desktop user's typed settings, kept in SQLite files so that
// the maker's programs on this machine, and two instances of the installer at once, share them.
//
// HKLM lives in <machine data>/kiv/registry.db, HKCU in <desktop user's data>/kiv/registry.db (both under
// KIV_SYSTEM_ROOT when it is set). HKLM has two separate views, 32-bit and 64-bit, like the system this
// design comes from; HKCU has one (the view is ignored). Key paths use '\' between names and, like value
// names, compare without regard to case while keeping the case they were created with. The empty value
// name is the key's default value. A key object holds its own connection to the store: use it from one
// thread at a time (open another key for another thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class RegistryHive { LocalMachine, CurrentUser };
enum class RegistryView { Bits32, Bits64 };
// Numbered as the value types of the original registry, so that a dump reads the same.
enum class RegistryValueType : std::uint32_t { String = 1, Dword = 4 };

class RegistryConnection;

class RegistryKey {
  public:
    // The key at path (names separated by '\'; an empty path is the hive's root). With create, missing
    // keys are made (and the store file with them); without it, nothing is written and a missing key,
    // a missing store or an unreadable store gives nothing.
    static std::optional<RegistryKey> Open(RegistryHive hive, RegistryView view, std::u16string_view path,
                                           bool create);

    RegistryKey(RegistryKey&&) noexcept;
    RegistryKey& operator=(RegistryKey&&) noexcept;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey();

    // The sub key at path below this key, when it exists; it shares this key's open store.
    std::optional<RegistryKey> OpenSubKey(std::u16string_view path) const;

    // A string value read into a buffer of maxBytes bytes: it fits when 2 bytes per UTF-16 unit plus a
    // terminating zero unit fit. A longer value, a value of another type or a missing value gives
    // nothing. The text ends at its first zero unit.
    std::optional<std::u16string> ReadString(std::u16string_view name, std::size_t maxBytes) const;
    std::optional<std::uint32_t> ReadDword(std::u16string_view name) const;
    std::optional<RegistryValueType> TypeOf(std::u16string_view name) const;

    // Sets the value, replacing one of any type under the same name (whose case is kept).
    bool WriteString(std::u16string_view name, std::u16string_view value);
    bool WriteDword(std::u16string_view name, std::uint32_t value);
    // True when the value existed and is gone.
    bool DeleteValue(std::u16string_view name);

    // The names of the direct sub keys, ordered without regard to case.
    std::vector<std::u16string> SubKeys() const;

  private:
    RegistryKey(std::shared_ptr<RegistryConnection> connection, std::int64_t id);

    std::shared_ptr<RegistryConnection> connection_;
    std::int64_t id_ = 0;
};

// The store file of a hive; empty when its folder cannot be determined.
std::string RegistryStorePath(RegistryHive hive);
