// HTTP dates read as local time, by the strict reader and the lenient one.
#include <gtest/gtest.h>

#include <ctime>
#include <optional>

#include "foundation/http_date.h"
#include "testing/temp_dir.h"

namespace {

// Sets the process's time zone for the lifetime of the object.
class TimeZone {
  public:
    // tzset has the C library take up the new TZ at once, before any time is read.
    explicit TimeZone(const char* rules) {
        env_.emplace("TZ", rules);
        tzset();
    }
    // The variable is restored before tzset runs again, so later tests go back to the former zone.
    ~TimeZone() {
        env_.reset();
        tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

  private:
    // This is optional so that the destructor can end ScopedEnv before its tzset; a plain member
    // would only be destroyed after the destructor body.
    std::optional<ScopedEnv> env_;
};

std::int64_t LocalSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    // -1 lets mktime decide whether summer time applies on that date, so the helper gives the
    // local wall-clock time of the fields.
    when.tm_isdst = -1;
    return std::mktime(&when);
}

TEST(HttpDateTest, ReadsHttpDatesAsLocalTime) {
    // A zone with summer time, so that the offset is not 0 and changes within the year.
    const TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(ReadHttpDate(u"Sat, 01 Jul 2023 12:00:00 GMT"), LocalSeconds(2023, 7, 1, 12, 0, 0));
    // 1688205600 is 10:00 UTC on 1 July 2023, which is 12:00 in summer CET (UTC+2): the GMT text's
    // clock time is read as local time.
    EXPECT_EQ(ReadHttpDate(u"Sat, 01 Jul 2023 12:00:00 GMT"), 1'688'205'600);
    EXPECT_EQ(ReadHttpDate(u"Sat, 31 Dec 2022 23:30:00 GMT"), LocalSeconds(2022, 12, 31, 23, 30, 0));
    EXPECT_EQ(ReadHttpDate(u"Wed, 21 Oct 2015 07:28:00 GMT"), LocalSeconds(2015, 10, 21, 7, 28, 0));
    EXPECT_EQ(ReadHttpDate(u"Sun, 06 NOV 1994 08:49:37 GMT"), LocalSeconds(1994, 11, 6, 8, 49, 37));
    EXPECT_EQ(ReadHttpDate(u"Thu, 01 Jan 1970 00:00:00 GMT"), LocalSeconds(1971, 1, 1, 0, 0, 0));
    // The strict reader rejects a missing weekday, an unknown month, an hour of 25 and a truncated
    // date.
    EXPECT_EQ(ReadHttpDate(u"21 Oct 2015 07:28:00 GMT"), -1);
    EXPECT_EQ(ReadHttpDate(u"Wed, 21 Foo 2015 07:28:00 GMT"), -1);
    EXPECT_EQ(ReadHttpDate(u"Wed, 21 Oct 2015 25:28:00 GMT"), -1);
    EXPECT_EQ(ReadHttpDate(u"Wed, 21 Oct"), -1);
}

TEST(HttpDateTest, LenientReadingInBytes) {
    struct Case {
        const char* text;
        std::int64_t seconds;
    };
    // The lenient reader takes extra spaces and a lower-case month, and gives midnight when the
    // time is out of range or missing. It still fails on a missing comma, a bad month, day 32, a
    // short year or empty text.
    const Case cases[] = {
        {"Wed, 09 Jun 2021 10:18:14 GMT", LocalSeconds(2021, 6, 9, 10, 18, 14)},
        {"Wed,  09   jun 2021 10:18:14 GMT", LocalSeconds(2021, 6, 9, 10, 18, 14)},
        {"Wed, 09 Jun 2021 25:18:14 GMT", LocalSeconds(2021, 6, 9, 0, 0, 0)},
        {"Wed, 09 Jun 2021 GMT", LocalSeconds(2021, 6, 9, 0, 0, 0)},
        {"Thu, 01 Jan 1970 00:00:00 GMT", LocalSeconds(1971, 1, 1, 0, 0, 0)},
        {"Wed 09 Jun 2021 10:18:14 GMT", -1},
        {"Wed, 09 Foo 2021 10:18:14 GMT", -1},
        {"Wed, 32 Jun 2021 10:18:14 GMT", -1},
        {"Wed, 09 Jun 999 10:18:14 GMT", -1},
        {"Wed, 09 Jun", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseHttpDate(c.text), c.seconds) << c.text;
    }
}

}  // namespace
