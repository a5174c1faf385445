// The file version of an executable: the version note that kiv_add_version_note compiles into it (an ELF
// note named "KIV", type 1, holding major, minor, build and revision as four 32-bit numbers).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

using FileVersion = std::array<std::uint32_t, 4>;

// The version of the 64-bit little-endian ELF file at path; nothing when the file is not one, is damaged
// or carries no such note.
std::optional<FileVersion> ReadVersionNote(const std::string& path);
