/*
 * Turns a TServerStatus snapshot into the window's two status lines, and an exchange's duration
 * into its log line; each text is built with snprintf or string appends and returned by value.
 */
#include "ServerStatus.h"

#include <cstdio>
#include <ctime>

namespace {

// Local wall-clock time as HH:MM:SS via localtime_r; the 16-byte buffer holds the eight characters
// and the terminator.
std::string FormatClockTime(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

// Only a count of exactly 1 takes the singular: 0 gives "0 connections open".
std::string Counted(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string FormatServerStatus(const TServerStatus& status) {
  std::string text;
  for (const TServerStatus::TListenerState& listener : status.Listeners) {
    // The separator goes before every listener but the first.
    if (!text.empty()) text += " \xC2\xB7 ";
    text += listener.Name;
    text += listener.Active ? " on port " + std::to_string(listener.Port) : std::string(" stopped");
  }
  if (status.ControlPort != 0)
    text += " \xC2\xB7 control on port " + std::to_string(status.ControlPort);
  text += "\n";
  text += Counted(status.OpenConnections, "connection open", "connections open");
  text += " \xC2\xB7 " + Counted(status.Answered, "exchange answered", "exchanges answered");
  text += " \xC2\xB7 terminal ";
  // Each of the three activities has its own case, so the second line ends by naming the
  // terminal's state.
  switch (status.Terminal) {
    case TServerStatus::TTerminalActivity::Idle:
      text += "idle";
      break;
    case TServerStatus::TTerminalActivity::Paying:
      text += "paying until " + FormatClockTime(status.PayingUntil);
      break;
    case TServerStatus::TTerminalActivity::Settling:
      text += "settling";
      break;
  }
  if (!status.Rules.empty()) text += " \xC2\xB7 " + status.Rules;
  return text;
}

// Example: 456 µs is 0.456 ms and gives "took 0.46 ms"; 1.84 ms gives "took 1.8 ms".
std::string FormatDuration(std::chrono::nanoseconds duration) {
  const double milliseconds = std::chrono::duration<double, std::milli>(duration).count();
  char text[48];
  // Quick exchanges keep a second digit, so they do not all read "0.0 ms".
  std::snprintf(text, sizeof text, milliseconds < 1.0 ? "took %.2f ms" : "took %.1f ms",
                milliseconds);
  return text;
}
