#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "ServerEvent.h"

// "2026-12-15T10:00:00.123Z": UTC, milliseconds.
std::string FormatIsoTime(std::chrono::system_clock::time_point time);

// A text as a JSON string literal, quotes included; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);

// The log of interface-serve. Text: the window's log lines, each behind its time.
// JSON lines: one object per listener event. Written and flushed line by line
// from any thread.
class TServeLog {
 public:
  enum class TFormat { Text, JsonLines };
  using TClock = std::function<std::chrono::system_clock::time_point()>;

  // out stays open as long as the log; it is not closed here.
  TServeLog(std::FILE* out, TFormat format, TClock clock = std::chrono::system_clock::now);

  // The listeners' AddLogLine: a text with line breaks gives several lines.
  void AddLogLine(const std::string& text);
  // The listeners' OnEvent; listener is "tcp", "http" or "https".
  void AddEvent(const std::string& listener, const TServerEvent& event);

 private:
  std::mutex fLock;
  std::FILE* fOut;
  TFormat fFormat;
  TClock fClock;
  std::map<std::uint64_t, std::string> fPeers;  // TCP exchanges carry no peer of their own
};
