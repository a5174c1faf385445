#include "platform/elf_version.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "foundation/safe_file.h"

namespace {

constexpr std::uint32_t kNoteType = 1;
constexpr std::string_view kNoteName("KIV\0", 4);
// A sane limit for the headers and note sections of a file we only look into: nothing legitimate comes
// near it, and a damaged file cannot make us read or allocate much.
constexpr std::uint64_t kMaxSections = 65535;
constexpr std::uint64_t kMaxNoteSection = 1 << 20;
constexpr std::uint64_t kMaxNameTable = 1 << 20;

class File {
  public:
    // Without blocking: a FIFO or a device under the name would hold the open; only a regular file is read.
    explicit File(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {
        struct stat info {};
        if (fd_.valid() && ::fstat(fd_.get(), &info) == 0 && S_ISREG(info.st_mode)) {
            size_ = static_cast<std::uint64_t>(info.st_size);
        }
    }

    std::uint64_t Size() const { return size_; }

    // Reads exactly length bytes at offset, which must lie within the file.
    bool Read(std::uint64_t offset, void* buffer, std::uint64_t length) const {
        if (!fd_.valid() || offset > size_ || length > size_ - offset) {
            return false;
        }
        auto* out = static_cast<char*>(buffer);
        while (length > 0) {
            const ssize_t got = ::pread(fd_.get(), out, length, static_cast<off_t>(offset));
            if (got <= 0) {
                return false;
            }
            out += got;
            offset += static_cast<std::uint64_t>(got);
            length -= static_cast<std::uint64_t>(got);
        }
        return true;
    }

  private:
    UniqueFd fd_;
    std::uint64_t size_ = 0;
};

std::uint32_t Word(const std::vector<unsigned char>& bytes, std::uint64_t at) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, sizeof(value));
    return value;
}

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

std::optional<FileVersion> FindInNotes(const std::vector<unsigned char>& notes, std::uint64_t alignment) {
    std::uint64_t at = 0;
    while (notes.size() - at >= 12) {
        const std::uint64_t nameSize = Word(notes, at);
        const std::uint64_t descriptionSize = Word(notes, at + 4);
        const std::uint32_t type = Word(notes, at + 8);
        const std::uint64_t nameAt = at + 12;
        const std::uint64_t descriptionAt = nameAt + AlignUp(nameSize, alignment);
        const std::uint64_t next = descriptionAt + AlignUp(descriptionSize, alignment);
        if (descriptionAt > notes.size() || descriptionSize > notes.size() - descriptionAt) {
            return std::nullopt;
        }
        if (type == kNoteType && nameSize == kNoteName.size() && descriptionSize == 16 &&
            std::memcmp(notes.data() + nameAt, kNoteName.data(), kNoteName.size()) == 0) {
            FileVersion version{};
            for (std::size_t i = 0; i < version.size(); ++i) {
                version[i] = Word(notes, descriptionAt + 4 * i);
            }
            return version;
        }
        if (next <= at || next > notes.size()) {
            return std::nullopt;
        }
        at = next;
    }
    return std::nullopt;
}

// The section headers of file, checked to lie in it; nothing when the file is not a 64-bit little-endian
// ELF file or its table is damaged.
std::optional<std::vector<Elf64_Shdr>> ReadSectionHeaders(const File& file, Elf64_Ehdr& header) {
    if (!file.Read(0, &header, sizeof(header)) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shoff == 0) {
        return std::nullopt;
    }
    std::uint64_t sectionCount = header.e_shnum;
    if (sectionCount == 0) {
        // Extended numbering: the real count is kept in the first section header.
        Elf64_Shdr first{};
        if (!file.Read(header.e_shoff, &first, sizeof(first))) {
            return std::nullopt;
        }
        sectionCount = first.sh_size;
    }
    // The whole section table must lie in the file: a header that says otherwise is damaged.
    if (sectionCount > kMaxSections || header.e_shoff > file.Size() ||
        sectionCount * sizeof(Elf64_Shdr) > file.Size() - header.e_shoff) {
        return std::nullopt;
    }
    std::vector<Elf64_Shdr> sections(sectionCount);
    if (!file.Read(header.e_shoff, sections.data(), sectionCount * sizeof(Elf64_Shdr))) {
        return std::nullopt;
    }
    return sections;
}

}  // namespace

std::optional<FileVersion> ReadVersionNote(const std::string& path) {
    const File file(path);
    Elf64_Ehdr header{};
    const auto sections = ReadSectionHeaders(file, header);
    if (!sections) {
        return std::nullopt;
    }
    for (const Elf64_Shdr& section : *sections) {
        if (section.sh_type != SHT_NOTE || section.sh_size < 12 || section.sh_size > kMaxNoteSection) {
            continue;
        }
        std::vector<unsigned char> notes(section.sh_size);
        if (!file.Read(section.sh_offset, notes.data(), notes.size())) {
            continue;
        }
        if (auto version = FindInNotes(notes, section.sh_addralign == 8 ? 8 : 4)) {
            return version;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<ElfSection>> ReadSectionTable(const std::string& path) {
    const File file(path);
    Elf64_Ehdr header{};
    const auto sections = ReadSectionHeaders(file, header);
    if (!sections) {
        return std::nullopt;
    }
    std::uint64_t namesIndex = header.e_shstrndx;
    if (namesIndex == SHN_XINDEX && !sections->empty()) {
        namesIndex = sections->front().sh_link;
    }
    std::vector<char> names;
    if (namesIndex < sections->size()) {
        const Elf64_Shdr& table = (*sections)[namesIndex];
        if (table.sh_type == SHT_STRTAB && table.sh_size <= kMaxNameTable) {
            names.resize(table.sh_size);
            if (!file.Read(table.sh_offset, names.data(), names.size())) {
                names.clear();
            }
        }
    }
    std::vector<ElfSection> result;
    result.reserve(sections->size());
    for (const Elf64_Shdr& section : *sections) {
        ElfSection entry;
        if (section.sh_name < names.size()) {
            // The table's last byte is its terminator; a table without one gives no name past its end.
            const char* begin = names.data() + section.sh_name;
            entry.name.assign(begin, ::strnlen(begin, names.size() - section.sh_name));
        }
        entry.address = section.sh_addr;
        entry.size = section.sh_size;
        entry.loaded = (section.sh_flags & SHF_ALLOC) != 0 && section.sh_type != SHT_NULL;
        entry.executable = entry.loaded && (section.sh_flags & SHF_EXECINSTR) != 0;
        result.push_back(std::move(entry));
    }
    return result;
}

const ElfSection* SectionHolding(const std::vector<ElfSection>& sections, std::uint64_t address) {
    for (const ElfSection& section : sections) {
        if (section.loaded && address >= section.address && address - section.address <= section.size) {
            return &section;
        }
    }
    return nullptr;
}
