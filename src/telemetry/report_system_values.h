// Facts about the machine that the statistics report carries and that the rest of the installer has no
// use for: the time zone as the receiver counts it and the screen size.
#pragma once

#include <cstdint>
#include <string>

// The receiver's time zone number for a zone whose standard time is offsetSeconds east of UTC: whole
// hours rounded half away from zero, west of UTC as the 32-bit two's complement (UTC+8 gives 8, UTC+5:30
// gives 6, UTC-5 gives 4294967291).
std::uint32_t TimeZoneReportValue(std::int32_t offsetSeconds);

// The local time zone's standard-time offset east of UTC, in seconds: daylight saving time does not
// count. Reads TZ anew on every call.
std::int32_t StandardUtcOffsetSeconds();

// TimeZoneReportValue of the local zone.
std::uint32_t SystemTimeZoneReportValue();

// "width*height" of the first connected display output (outputs in name order) in its preferred mode,
// as the kernel's display manager lists them under drmRoot; "0*0" without a display.
std::string ScreenSizeText(const std::string& drmRoot = "/sys/class/drm");
