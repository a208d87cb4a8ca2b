#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "LogHandOver.h"
#include "ReplyRules.h"
#include "ServerEvent.h"

// "2026-12-15T10:00:00.123Z": UTC, milliseconds.
std::string FormatIsoTime(std::chrono::system_clock::time_point time);
// FormatIsoTime's text appended to out.
void AppendIsoTime(std::string& out, std::chrono::system_clock::time_point time);

// A text as a JSON string literal, quotes included; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);

// The log of interface-serve. Text: the window's log lines, each behind its time;
// the connections hand them over without waiting for each other, and one writer
// thread writes them, none left out. JSON lines: one object per listener event.
// Written from any thread; flushed within kFlushInterval, and at the end.
class TServeLog {
 public:
  enum class TFormat { Text, JsonLines };
  using TClock = std::function<std::chrono::system_clock::time_point()>;

  // A flush per line would cost more than the request it logs under load.
  static constexpr std::chrono::milliseconds kFlushInterval{50};

  // A logged text longer than this keeps its start and a note of what was left out,
  // as in the window.
  static constexpr std::size_t kShortenedTextBytes = TLogHandOver::TLimits{}.TextBytes;

  // out stays open as long as the log; it is not closed here. textBytes: SIZE_MAX
  // writes every text whole.
  TServeLog(std::FILE* out, TFormat format, TClock clock = std::chrono::system_clock::now,
            std::size_t textBytes = kShortenedTextBytes);
  ~TServeLog();
  TServeLog(const TServeLog&) = delete;
  TServeLog& operator=(const TServeLog&) = delete;

  // The listeners' AddLogLine: a text with line breaks gives several lines.
  void AddLogLine(const std::string& text);
  // The listeners' OnEvent; listener is "tcp", "http" or "https", port the one it
  // listens on. A TCP connection's end is one "disconnect"; an "exception" comes before
  // it only when an error, not the peer's orderly close or a rule's fault, ended it.
  // A TCP connection that sent nothing and was closed by its peer (a probe) is left
  // out; a connect is written when the connection's next event comes.
  void AddEvent(const std::string& listener, int port, const TServerEvent& event);
  // A change of the rules in force, as one "rules" event; the text log has the
  // mistake's line from the rules themselves.
  void AddRulesEvent(const TRulesFile::TReload& reload);

 private:
  // Writes what the connections handed over; on the writer thread, or at the end.
  void WriteHandedOver();
  void FlushNow();
  // A request or reply as an event carries it: shortened as the text lines are.
  std::string LoggedText(std::string_view text) const;

  std::mutex fLock;
  std::condition_variable fWake;
  bool fDirty = false;
  bool fEnding = false;
  std::thread fFlusher;
  std::FILE* fOut;
  TFormat fFormat;
  TClock fClock;
  std::size_t fTextBytes;
  TLogHandOver fHandOver;
  // The writer's lines, kept from batch to batch: a fresh buffer each time costs
  // fresh pages, which the kernel fills one fault at a time.
  std::string fLines;
  static constexpr std::size_t kLargestKeptLines = 4 << 20;
  struct TConnectionEnd {
    std::string Line;
    bool ClosedByPeer = false;
    std::string Fault;  // the rule's fault that ended it ("reset"), or empty
  };
  std::map<std::uint64_t, std::string> fPeers;  // TCP exchanges carry no peer of their own
  // Why a TCP connection ended: its exception line, held until the disconnect that
  // follows it, as a peer's orderly close and a rule's fault are no error and are told
  // by the disconnect.
  std::map<std::uint64_t, TConnectionEnd> fEnds;
  // A TCP connect's line, held until the connection's next event shows it did more than
  // connect and close.
  std::map<std::uint64_t, std::string> fHeldConnects;
};
