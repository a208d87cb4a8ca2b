#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ControlValues.h"
#include "FaultPlan.h"
#include "LargeDocumentGate.h"
#include "LogSink.h"
#include "ServerEvent.h"

class TExchangeLog;
class THeldFiles;
class TPaymentTerminal;
class TResponseFiles;
class TRulesFile;

// What the rules said about a connection's latest request, for its exchange event.
struct TRuleOutcome {
  bool InUse = false;    // a rules file was in force
  std::string Rule;      // the rule that decided, or empty
  std::string NearMiss;  // when none did: the nearest rule of the name and why it failed
  std::optional<TFault> Fault;  // the deciding rule's: the listener sends the reply under it
};

// Told once an exchange's reply is logged: the time from the complete request to then.
using TExchangeSink = std::function<void(std::chrono::nanoseconds took)>;

// What HandleRequest needs from the program; the listeners fill one per request
// or per connection.
struct TServerContext {
  std::filesystem::path ProgramFolder;  // response files live here
  // Where a response file is looked for when the program folder has none, in order
  // (the user's folder, then the shipped ones).
  std::vector<std::filesystem::path> MoreResponseFolders;
  const TValuesSnapshot* Tabs = nullptr;  // the reply-setting tabs' values
  TLogSink AddLogLine;
  TExchangeSink ExchangeAnswered;
  TPaymentTerminal* Terminal = nullptr;
  TResponseFiles* ResponseFiles = nullptr;      // null: the program's own
  const THeldFiles* HeldFiles = nullptr;        // answer before every folder; null: none
  const std::atomic<bool>* Stopping = nullptr;  // set when the listener stops: waits end early
  TServerEventSink OnEvent;                     // empty unless a program wants structured events
  // Set: OnEvent wants events only while it holds true (the window's "Details"), and
  // the listeners keep no bytes for it otherwise.
  const std::atomic<bool>* EventsWanted = nullptr;
  // Set: OnEvent also wants events while it holds true (the control port is on).
  const std::atomic<bool>* ControlWanted = nullptr;
  std::uint64_t ConnectionId = 0;               // given at a connection's first event
  TRulesFile* Rules = nullptr;   // null: replies as without a rules file
  const char* Listener = "";     // "tcp", "http" or "https", for a rule's listener
  int ConnectionHandle = -1;     // the connection's socket: a rule's delay ends when it closes
  TRuleOutcome RuleOutcome;      // set by HandleRequest
  std::string MessageName;       // set by HandleRequest: the request's, or empty
  std::optional<std::int32_t> ResultCode;  // set by HandleRequest when it composed the reply
  TExchangeLog* ExchangeLog = nullptr;  // set while an exchange joins its log texts
  // The request's place in the large-document gate, given up while it waits; null: none.
  TLargeDocumentGate::TPass* LargeDocumentPass = nullptr;
};

// Whether an event reported now would reach a sink.
inline bool WantsEvents(const TServerContext& context) {
  return context.OnEvent &&
         (!context.EventsWanted || context.EventsWanted->load(std::memory_order_relaxed) ||
          (context.ControlWanted && context.ControlWanted->load(std::memory_order_relaxed)));
}

// Hands an event to context.OnEvent, if it wants one, numbered with the context's connection.
inline void ReportServerEvent(TServerContext& context, TServerEvent event) {
  if (!WantsEvents(context)) return;
  StampConnectionId(context.ConnectionId);
  event.ConnectionId = context.ConnectionId;
  event.Listener = context.Listener;
  if (event.Kind == TServerEventKind::Exchange) {
    event.MessageName = context.MessageName;
    event.Result = context.ResultCode;
  }
  if (event.Kind == TServerEventKind::Exchange && context.RuleOutcome.InUse) {
    event.RulesInUse = true;
    event.Rule = context.RuleOutcome.Rule;
    event.NearMiss = context.RuleOutcome.NearMiss;
  }
  context.OnEvent(event);
}

// Whether the context's connection has gone: its peer closed it (or only its sending
// half: nothing tells the two apart without a write) or it broke. False without one.
bool ConnectionClosed(const TServerContext& context);

// Answers one request text. Refused messages get the failure reply; a text that is
// not XML and a missing or malformed fixed response file throw (EProtocolError). An
// entry that is no file under a response file's name is passed over as if there were
// none; a response file that is too large is refused like a malformed one. The log
// gets the reason of either. A reply longer than a client takes (kDefaultFrameLimit)
// is replaced by the failure reply without userdata, and the log says so. A payment
// whose connection closed while it waited throws EPaymentWaitEnded after a log line.
std::string HandleRequest(const std::string& text, TServerContext& context);

// Whether HandleRequest answers a message of that name.
bool IsKnownMessage(std::string_view name);
// The known names nearest to name by edit distance, at most three, alphabetical.
std::vector<std::string> NearestKnownMessages(std::string_view name);
