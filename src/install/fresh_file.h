// Writing a small file that nobody else may have prepared: whatever has the name (a file, a symlink) is
// removed first, and the new file is created exclusively, never through a symlink.
#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

// True when all bytes were written and the file closed; a file left half-written is removed.
bool WriteFreshFile(const std::string& path, std::string_view bytes, mode_t mode);
