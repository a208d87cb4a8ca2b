#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// A logged text longer than limit bytes: its start, cut before a character that would
// not fit whole, and a note of how many characters were left out.
std::string ShortenLogText(const std::string& text, std::size_t limit);

// How many log lines a text makes: a line break is CR LF, a lone CR or a lone LF,
// and a closing one adds no line.
std::size_t CountLogLines(std::string_view text);

// Log lines from connection threads on their way to the window. Adding never
// waits for the UI thread; the window drains in batches on a timer.
class TLogQueue {
 public:
  // keep: how many of the newest lines the log pane shows at most; maxBytes: how
  // many bytes of texts wait at most; maxTextBytes: how much of one text is kept.
  explicit TLogQueue(std::size_t keep = 5000, std::size_t maxBytes = 64u * 1024u * 1024u,
                     std::size_t maxTextBytes = 1024u * 1024u);

  // One whole text (it may hold line breaks, which become separate lines). A text
  // longer than maxTextBytes keeps its start and a note of how much was left out.
  void AddLogLine(const std::string& text);

  struct TBatch {
    std::vector<std::string> Lines;  // at most keep lines, the newest
    std::size_t Dropped = 0;         // older lines of this batch that would not stay
  };
  // Takes everything queued so far; of it, at most maxBytes of the newest lines.
  TBatch Drain(std::size_t maxBytes = SIZE_MAX);

  std::size_t Keep() const { return fKeep; }
  // Bytes of the texts waiting now.
  std::size_t QueuedBytes() const;

 private:
  std::size_t fKeep;
  std::size_t fMaxBytes;
  std::size_t fMaxTextBytes;
  mutable std::mutex fLock;
  // Whole texts as added; they are split into lines when drained, on the UI
  // thread, and only as far as the lines will stay.
  std::deque<std::string> fLines;
  std::deque<std::size_t> fLineCounts;  // lines of each text in fLines
  std::size_t fQueuedLines = 0;
  std::size_t fQueuedBytes = 0;
  std::size_t fDropped = 0;
};
