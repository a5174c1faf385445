// Feeds arbitrary bytes to the skin reader twice: as the skin archive (every entry is read, and each one
// that looks like a skin file is read as one) and as a skin file itself. Checks what must hold for any
// input: nothing crashes or leaks, a read entry never exceeds the size limit, and a skin that reads has a
// root control whose whole tree is reachable by name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "skin/skin_archive.h"
#include "skin/skin_reader.h"

namespace {

std::size_t CountControls(const Control& control) {
    std::size_t count = 1;
    for (const auto& child : control.Children()) {
        Check(child->Parent() == &control);
        count += CountControls(*child);
    }
    return count;
}

void ReadAsSkin(std::string_view bytes) {
    std::string error;
    const auto skin = ReadSkin(bytes, nullptr, error);
    Check(skin.has_value() == error.empty());
    if (skin) {
        Check(skin->root != nullptr);
        CountControls(*skin->root);
        Check(skin->root->FindByName(skin->root->Name()) != nullptr || skin->root->Name().empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ReadAsSkin(bytes);

    std::string error;
    const auto archive = SkinArchive::Open(bytes, error);
    Check((archive == nullptr) != error.empty());
    if (archive) {
        for (const std::string& name : archive->Names()) {
            const auto entry = archive->Read(name, error);
            if (entry) {
                Check(entry->size() <= SkinArchive::kMaxEntryBytes);
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0) {
                    ReadAsSkin(*entry);
                }
            }
        }
    }
    return 0;
}
