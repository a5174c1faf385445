#include "telemetry/report_system_values.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <vector>

namespace {

std::string FirstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// "1920x1080" (a mode name may carry a suffix such as "i" for interlaced); false for anything else.
bool ParseMode(const std::string& mode, unsigned long& width, unsigned long& height) {
    const auto cross = mode.find('x');
    if (cross == std::string::npos || cross == 0) {
        return false;
    }
    const std::string w = mode.substr(0, cross);
    std::size_t digits = cross + 1;
    while (digits < mode.size() && mode[digits] >= '0' && mode[digits] <= '9') {
        ++digits;
    }
    const std::string h = mode.substr(cross + 1, digits - cross - 1);
    const auto isNumber = [](const std::string& text) {
        return !text.empty() && text.size() <= 6 &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!isNumber(w) || !isNumber(h)) {
        return false;
    }
    width = std::stoul(w);
    height = std::stoul(h);
    return width > 0 && height > 0;
}

}  // namespace

std::uint32_t TimeZoneReportValue(std::int32_t offsetSeconds) {
    // The receiver counts in the system's bias (minutes west of UTC), divided into hours and negated.
    const double biasHours = static_cast<double>(-(offsetSeconds / 60)) / 60.0;
    const auto hours = static_cast<std::int32_t>(-std::round(biasHours));
    return static_cast<std::uint32_t>(hours);
}

std::int32_t StandardUtcOffsetSeconds() {
    tzset();
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    if (localtime_r(&now, &today) == nullptr) {
        return 0;
    }
    // Daylight saving time always moves clocks forward, so the smaller of a winter and a summer offset is
    // the standard time in either hemisphere.
    long offset = today.tm_gmtoff;
    for (const int month : {0, 6}) {
        std::tm probe{};
        probe.tm_year = today.tm_year;
        probe.tm_mon = month;
        probe.tm_mday = 1;
        probe.tm_hour = 12;
        const std::time_t at = timegm(&probe);
        std::tm local{};
        if (localtime_r(&at, &local) != nullptr) {
            offset = std::min(offset, local.tm_gmtoff);
        }
    }
    return static_cast<std::int32_t>(offset);
}

std::uint32_t SystemTimeZoneReportValue() {
    return TimeZoneReportValue(StandardUtcOffsetSeconds());
}

std::string ScreenSizeText(const std::string& drmRoot) {
    std::vector<std::string> outputs;
    if (DIR* folder = opendir(drmRoot.c_str())) {
        while (const dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            // Outputs are "card<N>-<connector>"; the cards themselves have no status.
            if (name.rfind("card", 0) == 0 && name.find('-') != std::string::npos) {
                outputs.push_back(name);
            }
        }
        closedir(folder);
    }
    std::sort(outputs.begin(), outputs.end());
    for (const std::string& output : outputs) {
        const std::string base = drmRoot + "/" + output + "/";
        if (FirstLine(base + "status") != "connected") {
            continue;
        }
        unsigned long width = 0;
        unsigned long height = 0;
        if (ParseMode(FirstLine(base + "modes"), width, height)) {
            return std::to_string(width) + "*" + std::to_string(height);
        }
    }
    return "0*0";
}
