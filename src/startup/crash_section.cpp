#include "startup/crash_section.h"

#include <link.h>
#include <unistd.h>

#include <climits>

#include "platform/elf_version.h"

namespace {

struct ModuleSearch {
    std::uintptr_t address = 0;
    bool found = false;
    std::string path;
    std::uintptr_t loadBias = 0;
};

int FindModule(dl_phdr_info* info, std::size_t, void* data) {
    auto* search = static_cast<ModuleSearch*>(data);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) {
            continue;
        }
        const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (search->address >= start && search->address - start < segment.p_memsz) {
            search->found = true;
            search->path = info->dlpi_name != nullptr ? info->dlpi_name : "";
            search->loadBias = info->dlpi_addr;
            return 1;
        }
    }
    return 0;
}

// The dynamic linker names the main program "".
std::string OwnExecutablePath() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

bool LocateFaultSection(std::uintptr_t address, FaultSection& found) {
    ModuleSearch search;
    search.address = address;
    ::dl_iterate_phdr(FindModule, &search);
    if (!search.found) {
        return false;
    }
    const std::string path = search.path.empty() ? OwnExecutablePath() : search.path;
    // A module without a file of its own (the kernel's vDSO) has no section table to look into.
    const auto sections = path.empty() ? std::nullopt : ReadSectionTable(path);
    if (!sections) {
        return false;
    }
    const std::uint64_t relative = address - search.loadBias;
    const ElfSection* section = SectionHolding(*sections, relative);
    if (section == nullptr) {
        return false;
    }
    found.moduleFile = path;
    found.offset = static_cast<std::uint32_t>(relative - section->address);
    found.sectionName = section->name;
    return true;
}
