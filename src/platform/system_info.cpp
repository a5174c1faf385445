#include "platform/system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "foundation/text_convert.h"

bool Is64BitSystem() {
    struct utsname names {};
    if (::uname(&names) != 0) {
        return false;
    }
    const std::string_view machine(names.machine);
    return machine.find("64") != std::string_view::npos || machine == "s390x" || machine == "alpha";
}

bool IsAdministrator() {
    return ::geteuid() == 0;
}

std::string KernelVersionText() {
    struct utsname names {};
    if (::uname(&names) != 0) {
        return {};
    }
    // A release such as "6.1.0-18-amd64": up to three leading numbers joined by '.'.
    const std::string_view release(names.release);
    unsigned long parts[3] = {0, 0, 0};
    std::size_t at = 0;
    for (int part = 0; part < 3; ++part) {
        const std::size_t start = at;
        while (at < release.size() && release[at] >= '0' && release[at] <= '9' && at - start < 9) {
            parts[part] = parts[part] * 10 + static_cast<unsigned long>(release[at] - '0');
            ++at;
        }
        if (at == start) {
            if (part == 0) {
                return {};
            }
            break;
        }
        if (at >= release.size() || release[at] != '.') {
            break;
        }
        ++at;
    }
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

std::optional<std::u16string> EnvironmentValue(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return Utf8ToWide(value);
}
