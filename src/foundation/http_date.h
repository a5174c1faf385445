// Reading the date of an HTTP header ("Wed, 21 Oct 2015 07:28:00 GMT") as local time; the zone it names is
// not looked at.
#pragma once

#include <cstdint>
#include <string_view>

// The date in seconds since 1970; years before 1971 count as 1971. Every field must be there and in
// range (the seconds may be left out); -1 otherwise. Safe while other threads read the clock.
std::int64_t ReadHttpDate(std::u16string_view value);

// The older, lenient reading of the same date in bytes, kept with its results: the numbers are
// taken in order wherever they stand, a time that is missing or out of range gives midnight, and years
// before 1000 or after 9998 give -1. Years before 1971 count as 1971. It converts with mktime, which
// reloads the zone rules: not for threads that run beside the log's clock.
std::int64_t ParseHttpDate(std::string_view text);
