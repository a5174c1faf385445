// Which module and section hold an address: the test program's own code and data, a shared library's
// code, the inclusive end of a section, and addresses that no module holds.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/elf_version.h"
#include "startup/crash_section.h"

namespace {

int initialisedData = 7;
int zeroData;
const char kConstantText[] = "a constant that lives in the read-only data";

__attribute__((noinline)) int OwnFunction(int value) {
    return value * 3 + initialisedData;
}

std::string OwnPath() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

std::uintptr_t OwnLoadBias() {
    std::uintptr_t bias = 0;
    // The main program comes first in the dynamic linker's list.
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            *static_cast<std::uintptr_t*>(data) = info->dlpi_addr;
            return 1;
        },
        &bias);
    return bias;
}

TEST(LocateFaultSection, AddressesInModulesFindTheirSection) {
    void* const libraryFunction = ::dlsym(RTLD_DEFAULT, "getpid");
    ASSERT_NE(libraryFunction, nullptr);
    struct Case {
        const char* what;
        std::uintptr_t address;
        std::string module;  // empty: any module whose path contains "libc"
        std::string section;
    };
    const Case cases[] = {
        {"own code", reinterpret_cast<std::uintptr_t>(&OwnFunction), OwnPath(), ".text"},
        {"own initialised data", reinterpret_cast<std::uintptr_t>(&initialisedData), OwnPath(), ".data"},
        {"own zero-filled data", reinterpret_cast<std::uintptr_t>(&zeroData), OwnPath(), ".bss"},
        {"own constant", reinterpret_cast<std::uintptr_t>(kConstantText), OwnPath(), ".rodata"},
        {"a shared library's code", reinterpret_cast<std::uintptr_t>(libraryFunction), "", ".text"},
    };
    for (const Case& c : cases) {
        FaultSection found;
        ASSERT_TRUE(LocateFaultSection(c.address, found)) << c.what;
        if (c.module.empty()) {
            EXPECT_NE(found.moduleFile.find("libc"), std::string::npos) << c.what << ": " << found.moduleFile;
        } else {
            EXPECT_EQ(found.moduleFile, c.module) << c.what;
        }
        EXPECT_EQ(found.sectionName, c.section) << c.what;
    }
}

TEST(LocateFaultSection, OffsetCountsFromTheSectionStartAndTheEndIsInside) {
    const auto sections = ReadSectionTable(OwnPath());
    ASSERT_TRUE(sections);
    const ElfSection* text = nullptr;
    for (const ElfSection& section : *sections) {
        if (section.name == ".text") {
            text = &section;
        }
    }
    ASSERT_NE(text, nullptr);
    // Where the linker leaves no gap, the section before .text ends where .text starts: its end is inside
    // it too, and the earlier one in the table wins.
    const ElfSection* before = nullptr;
    for (const ElfSection& section : *sections) {
        if (&section == text) {
            break;
        }
        if (before == nullptr && section.loaded && section.address + section.size == text->address) {
            before = &section;
        }
    }
    const std::uintptr_t start = OwnLoadBias() + text->address;
    const std::uintptr_t function = reinterpret_cast<std::uintptr_t>(&OwnFunction);
    struct Case {
        const char* what;
        std::uintptr_t address;
        std::string section;
        std::uint64_t offset;
    };
    const Case cases[] = {
        {"the first byte", start, before != nullptr ? before->name : ".text",
         before != nullptr ? before->size : 0},
        {"the second byte", start + 1, ".text", 1},
        {"a function", function, ".text", function - start},
        // The next section starts there too, but the earlier one in the table wins.
        {"one past the last byte", start + text->size, ".text", text->size},
    };
    for (const Case& c : cases) {
        FaultSection found;
        ASSERT_TRUE(LocateFaultSection(c.address, found)) << c.what;
        EXPECT_EQ(found.sectionName, c.section) << c.what;
        EXPECT_EQ(found.offset, c.offset) << c.what;
    }
}

TEST(LocateFaultSection, AddressesOutsideEveryModuleHaveNone) {
    const long page = ::sysconf(_SC_PAGESIZE);
    void* const anonymous = ::mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(anonymous, MAP_FAILED);
    const std::uintptr_t addresses[] = {0, 16, reinterpret_cast<std::uintptr_t>(anonymous)};
    for (const std::uintptr_t address : addresses) {
        FaultSection found;
        found.sectionName = "untouched";
        EXPECT_FALSE(LocateFaultSection(address, found)) << address;
        EXPECT_EQ(found.sectionName, "untouched") << address;
    }
    ::munmap(anonymous, page);
}

}  // namespace
