// Where a fault address lies: the loaded module that holds it and the section of that module's section
// table that covers it.
#pragma once

#include <cstdint>
#include <string>

struct FaultSection {
    std::string moduleFile;    // the module's full path
    std::uint32_t offset = 0;  // the address's offset from the section's start
    std::string sectionName;
};

// True when address lies in a loaded module (a segment the dynamic linker mapped for it) whose file's
// section table has a section that covers the address. The sections are tried in table order, the first
// that holds the address wins, and both bounds count as inside: start <= address <= start + size. Only
// sections that occupy memory are considered. Takes the dynamic linker's module list lock and allocates:
// not for a signal handler.
bool LocateFaultSection(std::uintptr_t address, FaultSection& found);
