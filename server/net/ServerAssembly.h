#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "ControlPort.h"
#include "ControlState.h"
#include "Listeners.h"
#include "ReplyRules.h"

class TPaymentTerminal;
class TValuesSnapshot;

// What a program lends the server it assembles; what the pointers name must outlive it.
struct TServerParts {
  std::filesystem::path ProgramFolder{};  // response files, certificate and key
  // Read already by the program; null: rules.xml looked up in the response folders.
  std::unique_ptr<TRulesFile> Rules{};
  const TValuesSnapshot* Tabs = nullptr;
  TPaymentTerminal* Terminal = nullptr;
  TLogSink AddLogLine{};
  TExchangeSink ExchangeAnswered{};
  const std::atomic<bool>* EventsWanted = nullptr;
  // The structured events of one listener; empty, or an empty sink: none.
  std::function<TServerEventSink(TListenerKind kind)> EventSink{};
  TListenerOptions ListenerOptions{};  // the program's text budget and large-document gate
  // Set while the control port is on: it hears every exchange beside EventSink, and its
  // held files and rules answer before the folders'.
  std::unique_ptr<TControlState> Control{};
};

// The server as both programs put it together: the response folders, the rules file
// and a TCP, an HTTP and an HTTPS listener that share one context. Nothing listens
// until the program starts a listener.
class TServerAssembly {
 public:
  explicit TServerAssembly(TServerParts parts);
  // Stops the listeners and waits for their connections, then ends the rules' looking.
  ~TServerAssembly();
  TServerAssembly(const TServerAssembly&) = delete;
  TServerAssembly& operator=(const TServerAssembly&) = delete;

  // The program folder's own first, then the user's and the shipped ones.
  const std::vector<std::filesystem::path>& ResponseFolders() const { return fResponseFolders; }
  TRulesFile& Rules() { return *fRules; }
  // Null unless the program switched the control port on.
  TControlState* Control() { return fControl.get(); }
  const TRulesFile& Rules() const { return *fRules; }
  TListener& Listener(TListenerKind kind) { return *fListeners[static_cast<std::size_t>(kind)]; }
  const TListener& Listener(TListenerKind kind) const {
    return *fListeners[static_cast<std::size_t>(kind)];
  }

  // Once the rules are read: every change or mistake of the rules file is logged (its
  // status line and warnings) and told to alsoTell as it is read, without a request.
  void WatchRules(TRulesFile::TReloadSink alsoTell);
  // Closes every listener and its connections; payment waits and delays end.
  void Stop();

  // Starts the control port on the assembly's server; throws EProtocolError as
  // TControlPort::Start does, and when the server was assembled without Control.
  void StartControlPort(const TControlPortSettings& settings, const TTlsFiles& tls = {});
  // Stops the control port; the journal, held files and rules stay for a restart.
  void StopControlPort();
  // Null until the control port is first started.
  const TControlPort* ControlPort() const { return fControlPort.get(); }
  // Why the server is not ready to serve, one sentence each; empty when it is: a
  // started listener that no longer accepts, no listener at all, a broken rules file.
  std::vector<std::string> NotReadyReasons() const;
  // What the listeners hold now: open connections, the text budget's use.
  TControlGauges Gauges() const;

 private:
  // First: what the rules and the listeners lend from it goes before it.
  std::unique_ptr<TControlState> fControl;
  std::atomic<bool> fControlOn{false};  // the journal and metrics hear exchanges while set
  std::vector<std::filesystem::path> fResponseFolders;
  std::unique_ptr<TRulesFile> fRules;
  TLogSink fAddLogLine;
  TListenerOptions fListenerOptions;
  // Last: they stop before the rules their connections use go.
  std::array<std::unique_ptr<TListener>, 3> fListeners;
  // After the listeners: it reads their state until it stops.
  std::unique_ptr<TControlPort> fControlPort;
};
