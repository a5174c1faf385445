// Facts about the running system and process.
#pragma once

#include <optional>
#include <string>

// True when the operating system is 64-bit (the kernel's machine name, not this process's build).
bool Is64BitSystem();
// True when the process has administrator rights: effective user id 0.
bool IsAdministrator();
// "major.minor.build" of the running kernel's release (missing parts 0); empty on failure.
std::string KernelVersionText();
// The value of an environment variable read as UTF-8; nothing when it is not set.
std::optional<std::u16string> EnvironmentValue(const std::string& name);
