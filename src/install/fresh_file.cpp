/*
 * Replaces whatever holds a path with a new, exclusively created file holding the given bytes, and
 * removes it again when writing or closing fails.
 */
#include "install/fresh_file.h"

#include <unistd.h>

#include "foundation/safe_file.h"

bool WriteFreshFile(const std::string& path, std::string_view bytes, mode_t mode) {
    ::unlink(path.c_str());
    UniqueFd file = CreateExclusive(path, mode);
    if (!file.valid()) {
        return false;
    }
    const bool written = WriteAll(file.get(), bytes);
    if (!file.close() || !written) {
        ::unlink(path.c_str());
        return false;
    }
    return true;
}
