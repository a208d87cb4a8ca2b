/*
 * Turns the listeners' events into metrics and journal entries, and passes rule puts and resets on
 * to the attached rules file, held files, journal and metrics. Record is reached only through the
 * sink EventSink returns. Connect and Disconnect events keep a map of peers by connection id, so a
 * later exchange that names no peer still gets one in its entry. AttachRules must come before
 * PutRules: until then PutRules throws and RulesText gives an empty text.
 */
#include "ControlState.h"

#include <cstring>

#include "ReplyTemplate.h"
#include "RulesFile.h"

namespace {

constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';

// Whether bytes are what the listener would have received for request alone: the
// journal then keeps no copy of them.
bool PlainBytes(const TServerEvent& event) {
  // Example: a framed request "abc" arriving as STX, "abc", ETX has 5 bytes, 3 + 2, with the
  // request between the marks, so it is plain and no copy of the bytes is kept.
  const std::string_view bytes = event.RequestBytes;
  const std::string_view request = event.Request;
  if (!event.Framed) return bytes == request;
  return bytes.size() == request.size() + 2 && bytes.front() == kStx && bytes.back() == kEtx &&
         bytes.substr(1, request.size()) == request;
}

// "split:3:200" is a split.
std::string_view FaultKind(std::string_view fault) {
  // With no ':' find gives npos and substr keeps the whole text, so "reset" stays "reset".
  return fault.substr(0, fault.find(':'));
}

}  // namespace

TControlState::TControlState(TControlOptions options)
    : fJournal(options.JournalEntries, options.JournalBytes) {}

void TControlState::AttachRules(TRulesFile& rules) {
  fRules = &rules;
  // The rules file gets the held files so that its reply files can be found among them.
  rules.HoldFilesFrom(&fFiles);
}

void TControlState::PutRules(std::string text) {
  // The same error type Put throws, so a caller handles both cases alike.
  if (!fRules) throw ERulesError("the server has no rules file to put rules in");
  try {
    fRules->Put(std::move(text));
  } catch (const ERulesError&) {
    // The refusal is counted, then the same error goes on to the caller.
    fMetrics.CountRulesReload("refused");
    throw;
  }
}

std::string TControlState::RulesText() const {
  return fRules ? fRules->Text() : std::string();
}

void TControlState::Reset() {
  fFiles.Clear();
  if (fRules) fRules->DropPut();
  fJournal.Clear();
  fMetrics.Reset();
}

TServerEventSink TControlState::EventSink() {
  // The lambda holds this, so the sink must not be called after this state is gone.
  return [this](const TServerEvent& event) { Record(event); };
}

std::string TControlState::RenderMetrics(const TControlGauges& gauges) const {
  return fMetrics.Render(gauges, fJournal);
}

void TControlState::Record(const TServerEvent& event) {
  // Only Exchange goes on to the counters and the journal; Connect and Disconnect touch only the
  // peers map, Exception counts only its fault, and any other kind is ignored.
  switch (event.Kind) {
    case TServerEventKind::Connect: {
      std::lock_guard lock(fPeersLock);
      fPeers[event.ConnectionId] = std::string(event.Peer);
      return;
    }
    case TServerEventKind::Disconnect: {
      std::lock_guard lock(fPeersLock);
      fPeers.erase(event.ConnectionId);
      return;
    }
    case TServerEventKind::Exception:
      if (!event.Fault.empty()) fMetrics.CountFault(FaultKind(event.Fault));
      return;
    case TServerEventKind::Exchange:
      break;
    default:
      return;
  }
  fMetrics.CountRequest(event.Listener, event.MessageName, event.Result, event.Rule,
                        event.Duration);
  if (!event.Fault.empty()) fMetrics.CountFault(FaultKind(event.Fault));

  TJournalEntry entry{.Time = std::chrono::system_clock::now(),
                      .Connection = event.ConnectionId,
                      .Listener = std::string(event.Listener),
                      .Peer = std::string(event.Peer),
                      .Message = std::string(event.MessageName),
                      .Result = event.Result,
                      .Rule = std::string(event.Rule),
                      .NearMiss = std::string(event.NearMiss),
                      .Fault = std::string(event.Fault),
                      .Duration = event.Duration,
                      .BytesIn = event.BytesIn,
                      .BytesOut = event.BytesOut,
                      .Framed = event.Framed};
  // The exchange's own peer wins; the connection's is looked up only when it is empty, and it
  // stays empty when no Connect was seen.
  if (entry.Peer.empty()) {
    std::lock_guard lock(fPeersLock);
    if (auto found = fPeers.find(event.ConnectionId); found != fPeers.end())
      entry.Peer = found->second;
  }
  const bool plain = PlainBytes(event);
  // Example: request 100 bytes, reply 200, unframed bytes of 150 that differ from the request: 450
  // is compared with the journal's byte limit.
  const std::size_t texts =
      event.Request.size() + event.Reply.size() + (plain ? 0 : event.RequestBytes.size());
  // Texts the journal could not keep are not copied only to be let go.
  if (texts > fJournal.MaxBytes()) {
    // The entry is still appended, with its counts and sizes but without texts.
    entry.TextsOmitted = true;
  } else {
    entry.Request = event.Request;
    entry.Reply = event.Reply;
    // Raw bytes are kept only when they differ from what the request alone would give.
    if (!plain) entry.RequestBytes.emplace(event.RequestBytes);
  }
  fJournal.Append(std::move(entry));
}
