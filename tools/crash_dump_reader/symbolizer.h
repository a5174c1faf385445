// Function names and source lines of code addresses, from the modules' debug information, through
// binutils' addr2line.
#pragma once

#include <cstdint>
#include <string>

// "Function at file:line" for address (relative to the module's load bias) in the ELF file at path; empty
// when addr2line is missing or knows nothing about the address.
std::string SymbolOf(const std::string& path, std::uint64_t address);
