// What the installer reads of its own ELF files: the file version, the version note that
// kiv_add_version_note compiles into it (an ELF note named "KIV", type 1, holding major, minor, build and
// revision as four 32-bit numbers), and the section table that tells in which section an address lies.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using FileVersion = std::array<std::uint32_t, 4>;

// The version of the 64-bit little-endian ELF file at path; nothing when the file is not one, is damaged
// or carries no such note.
std::optional<FileVersion> ReadVersionNote(const std::string& path);

// One section header of an ELF file, with its name from the section name table.
struct ElfSection {
    std::string name;
    std::uint64_t address = 0;  // where the section lies in memory, relative to the module's load bias
    std::uint64_t size = 0;
    bool loaded = false;      // the section occupies memory while the program runs (SHF_ALLOC)
    bool executable = false;  // it holds instructions (SHF_EXECINSTR)
};

// The section headers of the 64-bit little-endian ELF file at path, in table order; nothing when the file
// is not one or is damaged. A name that lies outside the name table is empty.
std::optional<std::vector<ElfSection>> ReadSectionTable(const std::string& path);

// The first section in table order that occupies memory and holds address (relative to the load bias),
// counting both bounds as inside: start <= address <= start + size. Null when none does.
const ElfSection* SectionHolding(const std::vector<ElfSection>& sections, std::uint64_t address);
