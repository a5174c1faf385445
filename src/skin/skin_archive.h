// The skin archive: an ordinary zip (deflate) held in memory, read with libzip. Entries are looked up by
// name; their content is checked against the archive's CRC as it is read.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SkinArchive {
  public:
    // An entry larger than this is refused: no skin file or image comes near it, and a crafted archive
    // must not make the process allocate what its header claims.
    static constexpr std::size_t kMaxEntryBytes = 16u << 20;

    // Opens the archive over bytes, which must outlive it. Null, with error set to the reason, when the
    // bytes are not a consistent zip archive. Nothing here logs: the caller reports the failure once.
    static std::unique_ptr<SkinArchive> Open(std::string_view bytes, std::string& error);
    ~SkinArchive();
    SkinArchive(const SkinArchive&) = delete;
    SkinArchive& operator=(const SkinArchive&) = delete;

    bool Contains(std::string_view name) const;
    // The entry's bytes; nothing, with error set, when it is missing, too large or damaged.
    std::optional<std::string> Read(std::string_view name, std::string& error) const;
    // Every entry's name, in archive order.
    std::vector<std::string> Names() const;

  private:
    struct Handle;
    explicit SkinArchive(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};
