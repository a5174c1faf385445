// Reading the date of an HTTP header ("Wed, 21 Oct 2015 07:28:00 GMT") as local time: the zone named is
// not looked at, as the maker's servers send their own local time.
#pragma once

#include <cstdint>
#include <string_view>

// The date in seconds since 1970; years before 1971 count as 1971. Every field must be there and in
// range (the seconds may be left out); -1 otherwise. Safe while other threads read the clock.
std::int64_t ReadHttpDate(std::u16string_view value);

// The older, lenient reading of the same date in bytes, kept for its callers' results: the numbers are
// taken in order wherever they stand, a time that is missing or out of range gives midnight, and years
// before 1000 or after 9998 give -1. Years before 1971 count as 1971.
std::int64_t ParseHttpDate(std::string_view text);
