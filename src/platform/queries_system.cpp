// The operating system queries.
#include "platform/system_info.h"
#include "platform/system_queries.h"

bool IsWow64() {
    return Is64BitSystem();
}

// No web engine reports its version to the installer yet.
std::u16string IeVersionText() {
    return u"-";
}

std::string OsVersionText() {
    return KernelVersionText();
}
