/*
 * Tests the wire date-time type. It is formatted as fixed-width text, moved by seconds across
 * month, leap-day and year boundaries, and moved by days in wall-clock terms under a zone with
 * daylight saving. It is also read from the local clock.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "WireDateTime.h"

namespace {

TEST(WireDateTime, FixedFormat) {
  EXPECT_EQ(FormatWireDateTime({2007, 9, 17, 9, 50, 0}), "2007-09-17T09:50:00");
  EXPECT_EQ(FormatWireDateTime({2024, 12, 31, 13, 5, 59}), "2024-12-31T13:05:59");
  // A three-digit year is padded to four digits.
  EXPECT_EQ(FormatWireDateTime({999, 1, 2, 0, 0, 0}), "0999-01-02T00:00:00");
}

TEST(WireDateTime, CalendarArithmetic) {
  struct Case {
    TWireDateTime from;
    long long seconds;
    TWireDateTime to;
  };
  const Case cases[] = {
      {{2024, 2, 28, 12, 0, 0}, 86400, {2024, 2, 29, 12, 0, 0}},
      {{2023, 12, 31, 23, 59, 59}, 1, {2024, 1, 1, 0, 0, 0}},
      {{2024, 3, 1, 0, 0, 0}, -1, {2024, 2, 29, 23, 59, 59}},
      {{2024, 1, 15, 10, 0, 0}, 3 * 86400 + 3600, {2024, 1, 18, 11, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(AddSeconds(c.from, c.seconds), c.to);
}

// AddDays must keep 12:00 on the next day instead of adding a fixed count of seconds. The test
// name places a daylight-saving change on the day crossed in this zone.
TEST(WireDateTime, AddingADayKeepsWallClockAcrossDaylightSaving) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  EXPECT_EQ(AddDays({2024, 3, 30, 12, 0, 0}, 1), (TWireDateTime{2024, 3, 31, 12, 0, 0}));
  // TZ is put back the way it was, or removed if it was unset, so later tests see the original
  // zone.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(WireDateTime, NowIsLocalTime) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  TWireDateTime wire = NowWireDateTime();
  // Only year and month are compared, because the two clock reads happen at slightly different
  // moments.
  EXPECT_EQ(wire.Year, tm.tm_year + 1900);
  EXPECT_EQ(wire.Month, tm.tm_mon + 1);
}

}  // namespace
