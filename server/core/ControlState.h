#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ControlMetrics.h"
#include "HeldFiles.h"
#include "Journal.h"
#include "ServerEvent.h"

class TRulesFile;

struct TControlOptions {
  std::size_t JournalEntries = TJournal::kDefaultEntries;
  std::size_t JournalBytes = TJournal::kDefaultBytes;
};

// What the control port works on: the journal, the held files, the rules put at run
// time and the metrics. The server assembly owns one while the control port is on;
// without one nothing is recorded.
class TControlState {
 public:
  explicit TControlState(TControlOptions options = {});

  TJournal& Journal() { return fJournal; }
  const TJournal& Journal() const { return fJournal; }
  THeldFiles& Files() { return fFiles; }
  const THeldFiles& Files() const { return fFiles; }
  TControlMetrics& Metrics() { return fMetrics; }

  // The rules file whose rules PutRules replaces; the assembly gives it once, before
  // any request, and lends it the held files for its reply files.
  void AttachRules(TRulesFile& rules);
  // Checks text as a rules file is and puts it in force in place of the folders'
  // rules. Throws ERulesError naming line and column; the last good rules stay.
  void PutRules(std::string text);
  // The text of the rules in force, put or read; empty when there are none.
  std::string RulesText() const;
  // Counters, journal, held files and rules back to what the folders hold.
  void Reset();

  // Feeds the journal and the metrics with the listeners' events: the assembly adds it
  // beside any other sink. It copies an exchange's texts once and parses nothing.
  TServerEventSink EventSink();
  std::string RenderMetrics(const TControlGauges& gauges) const;

 private:
  void Record(const TServerEvent& event);

  TJournal fJournal;
  THeldFiles fFiles;
  TControlMetrics fMetrics;
  TRulesFile* fRules = nullptr;
  // A TCP exchange names no peer: its connection's Connect event did.
  std::mutex fPeersLock;
  std::unordered_map<std::uint64_t, std::string> fPeers;
};
