#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the window's status line tells at a glance.
struct TServerStatus {
  struct TListenerState {
    std::string Name;  // "TCP", "HTTP", "HTTPS"
    bool Active = false;
    int Port = 0;
  };
  enum class TTerminalActivity { Idle, Paying, Settling };

  std::vector<TListenerState> Listeners;
  std::size_t OpenConnections = 0;
  std::uint64_t Answered = 0;
  TTerminalActivity Terminal = TTerminalActivity::Idle;
  std::chrono::system_clock::time_point PayingUntil;  // when Terminal is Paying
  std::string Rules;  // "rules.xml: 4 rules" or the file's error; empty without a rules file
  int ControlPort = 0;  // 0: the control port is off
};

// Two lines: the listeners with their ports (and the control port's while it is on), then
// connections, exchanges and the payment terminal ("idle", "paying until HH:MM:SS" in local time,
// "settling"), and the rules file's state when there is one.
std::string FormatServerStatus(const TServerStatus& status);

// The line logged after an exchange when durations are on, e.g. "took 1.8 ms".
std::string FormatDuration(std::chrono::nanoseconds duration);
