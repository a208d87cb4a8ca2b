/*
 * Converts between TWireDateTime and std::tm so the C time functions can read the clock, format
 * fields as fixed-width text and normalise date arithmetic. Now reads local time; AddSeconds and
 * AddDays go through timegm and gmtime_r.
 */
#include "WireDateTime.h"

#include <cstdio>
#include <ctime>

namespace {

// std::tm counts years from 1900 and months from 0: 2007-09-17 becomes tm_year 107, tm_mon 8,
// tm_mday 17.
std::tm ToTm(const TWireDateTime& value) {
  std::tm tm{};
  tm.tm_year = value.Year - 1900;
  tm.tm_mon = value.Month - 1;
  tm.tm_mday = value.Day;
  tm.tm_hour = value.Hour;
  tm.tm_min = value.Minute;
  tm.tm_sec = value.Second;
  tm.tm_isdst = -1;
  return tm;
}

TWireDateTime FromTm(const std::tm& tm) {
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace

std::string FormatWireDateTime(const TWireDateTime& value) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", value.Year, value.Month,
                value.Day, value.Hour, value.Minute, value.Second);
  return text;
}

TWireDateTime NowWireDateTime() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // time() gives whole seconds, so the result has no fraction.
  localtime_r(&now, &tm);
  return FromTm(tm);
}

TWireDateTime AddSeconds(const TWireDateTime& value, long long seconds) {
  // The fields are treated as UTC for the arithmetic, so adding a day keeps the
  // wall-clock time whatever daylight-saving change lies in between.
  std::tm tm = ToTm(value);
  tm.tm_isdst = 0;
  std::time_t t = timegm(&tm) + static_cast<std::time_t>(seconds);
  std::tm out{};
  gmtime_r(&t, &out);
  return FromTm(out);
}

TWireDateTime AddDays(const TWireDateTime& value, int days) {
  // Multiplied in long long so a large day count cannot overflow int; every UTC day is 86400
  // seconds, so 2007-03-31 plus one day normalises to 2007-04-01.
  return AddSeconds(value, static_cast<long long>(days) * 86400);
}
