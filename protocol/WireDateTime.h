#pragma once

#include <chrono>
#include <string>

// A local calendar date and time of day, as written inside message parameters.
struct TWireDateTime {
  int Year = 1900;
  int Month = 1;
  int Day = 1;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;

  auto operator<=>(const TWireDateTime&) const = default;
};

// "2007-09-17T09:50:00": fixed separators, no fraction, no time zone.
std::string FormatWireDateTime(const TWireDateTime& value);

// The current local date and time, whole seconds.
TWireDateTime NowWireDateTime();

// Local calendar arithmetic, with the same normalisation as mktime.
TWireDateTime AddSeconds(const TWireDateTime& value, long long seconds);
TWireDateTime AddDays(const TWireDateTime& value, int days);
