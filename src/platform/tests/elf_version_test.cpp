#include "platform/elf_version.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>

#include "testing/temp_dir.h"

namespace {

TEST(ElfVersionTest, ReadsTheNoteOfAnExecutable) {
    EXPECT_EQ(ReadVersionNote(KIV_VERSION_SAMPLE), (FileVersion{1, 2, 3, 4}));
}

TEST(ElfVersionTest, FilesWithoutTheNoteHaveNoVersion) {
    TempDir dir;
    WriteFileBytes(dir / "text", "just text, no ELF file at all");
    WriteFileBytes(dir / "empty", "");
    EXPECT_EQ(ReadVersionNote(dir / "text"), std::nullopt);
    EXPECT_EQ(ReadVersionNote(dir / "empty"), std::nullopt);
    EXPECT_EQ(ReadVersionNote(dir / "missing"), std::nullopt);
    EXPECT_EQ(ReadVersionNote(dir.path()), std::nullopt) << "a folder";
    EXPECT_EQ(ReadVersionNote("/bin/sh"), std::nullopt) << "an executable that is not ours";
}

// Damaged copies of the sample: none may be read outside its bounds, none gives a version.
TEST(ElfVersionTest, DamagedFilesAreRefusedSafely) {
    TempDir dir;
    const std::string sample = ReadFileBytes(KIV_VERSION_SAMPLE);
    ASSERT_GT(sample.size(), sizeof(Elf64_Ehdr));
    Elf64_Ehdr header;
    std::memcpy(&header, sample.data(), sizeof(header));
    const auto noteAt = sample.find(std::string("KIV\0", 4));
    ASSERT_NE(noteAt, std::string::npos);

    const auto patched = [&](std::size_t at, std::uint64_t value, std::size_t width) {
        std::string copy = sample;
        std::memcpy(copy.data() + at, &value, width);
        return copy;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"cut inside the header", sample.substr(0, 40)},
        {"cut before the section table", sample.substr(0, header.e_shoff + 10)},
        {"section table far outside", patched(offsetof(Elf64_Ehdr, e_shoff), ~0ull - 100, 8)},
        {"huge section count", patched(offsetof(Elf64_Ehdr, e_shnum), 0xFFFF, 2)},
        {"32-bit class", patched(EI_CLASS, ELFCLASS32, 1)},
        {"note description too long", patched(noteAt - 8, 0xFFFFFFF0u, 4)},
        {"note name too long", patched(noteAt - 12, 0xFFFFFFF0u, 4)},
        {"other note type", patched(noteAt - 4, 2, 4)},
    };
    for (const Case& c : cases) {
        WriteFileBytes(dir / "damaged", c.bytes);
        EXPECT_EQ(ReadVersionNote(dir / "damaged"), std::nullopt) << c.what;
    }
}

TEST(ElfSectionTable, NamesTheSectionsOfAnExecutable) {
    const auto sections = ReadSectionTable(KIV_VERSION_SAMPLE);
    ASSERT_TRUE(sections);
    bool text = false;
    for (const ElfSection& section : *sections) {
        if (section.name == ".text") {
            text = section.loaded && section.executable && section.size > 0 && section.address > 0;
        }
        EXPECT_FALSE(section.name == ".comment" && section.loaded) << "not in memory while the program runs";
        EXPECT_FALSE(section.name == ".rodata" && section.executable) << "no instructions";
    }
    EXPECT_TRUE(text);
}

TEST(ElfSectionTable, DamagedFilesHaveNone) {
    TempDir dir;
    const std::string sample = ReadFileBytes(KIV_VERSION_SAMPLE);
    Elf64_Ehdr header;
    std::memcpy(&header, sample.data(), sizeof(header));
    WriteFileBytes(dir / "cut", sample.substr(0, header.e_shoff + 10));
    WriteFileBytes(dir / "text", "just text, no ELF file at all");
    EXPECT_EQ(ReadSectionTable(dir / "cut"), std::nullopt);
    EXPECT_EQ(ReadSectionTable(dir / "text"), std::nullopt);
    EXPECT_EQ(ReadSectionTable(dir / "missing"), std::nullopt);

    // A name table entry pointing past the table's end gives an empty name, not a read outside it.
    std::string farName = sample;
    for (std::uint64_t i = 1; i < header.e_shnum; ++i) {
        const std::uint32_t outside = 0xFFFFFF00u;
        std::memcpy(farName.data() + header.e_shoff + i * sizeof(Elf64_Shdr) + offsetof(Elf64_Shdr, sh_name),
                    &outside, sizeof(outside));
    }
    WriteFileBytes(dir / "far names", farName);
    const auto sections = ReadSectionTable(dir / "far names");
    ASSERT_TRUE(sections);
    for (const ElfSection& section : *sections) {
        EXPECT_EQ(section.name, "");
    }
}

}  // namespace
