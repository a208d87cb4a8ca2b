/*
 * Builds the server from its parts: one shared rules file, three listeners (TCP, HTTP, HTTPS) that
 * each get a copy of one context, and an optional control state with its port. With control state,
 * each listener's event sink is wrapped so events reach the program's sink while its flag holds
 * and the control sink while fControlOn is set, which StartControlPort and StopControlPort flip.
 * Teardown runs control port, then listeners, then the rules watcher.
 */
#include "ServerAssembly.h"

#include <string>
#include <utility>

#include "DataFolders.h"
#include "ProtocolError.h"

TServerAssembly::TServerAssembly(TServerParts parts)
    : fControl(std::move(parts.Control)),
      fResponseFolders(DataFolders(parts.ProgramFolder, "responses")),
      fRules(parts.Rules ? std::move(parts.Rules) : std::make_unique<TRulesFile>(fResponseFolders)),
      fAddLogLine(parts.AddLogLine),
      fListenerOptions(parts.ListenerOptions) {
  TServerContext context;
  // An installed server's own folder is no response folder; the user's comes first then.
  context.ProgramFolder = fResponseFolders.front();
  // Example: folders {user, install} give ProgramFolder user and MoreResponseFolders {install}.
  context.MoreResponseFolders.assign(fResponseFolders.begin() + 1, fResponseFolders.end());
  context.Tabs = parts.Tabs;
  context.AddLogLine = std::move(parts.AddLogLine);
  context.ExchangeAnswered = std::move(parts.ExchangeAnswered);
  context.EventsWanted = parts.EventsWanted;
  context.Terminal = parts.Terminal;
  context.Rules = fRules.get();
  // The program's sink wants events while its flag holds (always without one); the
  // journal only while the control port is on, so a window whose port is off pays
  // nothing for it.
  static const std::atomic<bool> kAlways{true};
  static const std::atomic<bool> kNever{false};
  const std::atomic<bool>* programWanted = parts.EventsWanted ? parts.EventsWanted : &kAlways;
  if (fControl) {
    fControl->AttachRules(*fRules);
    context.HeldFiles = &fControl->Files();
    // With control state, a program that gave no sink is told events are never wanted; one that
    // did keeps its own flag, or kAlways.
    context.EventsWanted = parts.EventSink ? programWanted : &kNever;
    context.ControlWanted = &fControlOn;
  }
  for (TListenerKind kind : {TListenerKind::Tcp, TListenerKind::Http, TListenerKind::Https}) {
    // Made anew for each kind: a sink of the kind before must not be wrapped again.
    context.OnEvent = parts.EventSink ? parts.EventSink(kind) : TServerEventSink{};
    // The wrapper loads both flags on every event, so turning the control port on or off takes
    // effect without rebuilding listeners.
    if (fControl)
      context.OnEvent = [own = context.OnEvent, programWanted, controlOn = &fControlOn,
                         control = fControl->EventSink()](const TServerEvent& event) {
        if (own && programWanted->load(std::memory_order_relaxed)) own(event);
        if (controlOn->load(std::memory_order_relaxed)) control(event);
      };
    // Indexed by the enum's value (Tcp 0, Http 1, Https 2); the listeners' contexts differ only in
    // OnEvent.
    fListeners[static_cast<std::size_t>(kind)] =
        std::make_unique<TListener>(kind, context, HandleRequest, parts.ListenerOptions);
  }
}

TServerAssembly::~TServerAssembly() {
  // Listener destructors wait for their connection threads, which hold context.Rules, so listeners
  // go before the rules stop looking.
  fControlPort.reset();
  Stop();
  for (std::unique_ptr<TListener>& listener : fListeners) listener.reset();
  fRules->StopLooking();
}

void TServerAssembly::WatchRules(TRulesFile::TReloadSink alsoTell) {
  fRules->OnReload([log = fAddLogLine, alsoTell = std::move(alsoTell),
                    control = fControl.get()](const TRulesFile::TReload& reload) {
    // Each reload is counted as good or broken by whether it carries an error.
    if (control) control->Metrics().CountRulesReload(reload.Error.empty() ? "good" : "broken");
    if (log) {
      if (!reload.Status.empty()) log(reload.Status);
      for (const std::string& warning : reload.Warnings) log(warning);
    }
    if (alsoTell) alsoTell(reload);
  });
  fRules->LookWithoutTraffic();
}

void TServerAssembly::Stop() {
  for (std::unique_ptr<TListener>& listener : fListeners) listener->Stop();
}

void TServerAssembly::StartControlPort(const TControlPortSettings& settings, const TTlsFiles& tls) {
  if (!fControl)
    throw EProtocolError("The control port needs the server assembled with its control state.");
  // Built on the first start only and reused after; its callbacks capture this, which is why the
  // destructor releases the port first.
  if (!fControlPort)
    fControlPort = std::make_unique<TControlPort>(
        TControlService{.State = fControl.get(),
                        .NotReady = [this] { return NotReadyReasons(); },
                        .Gauges = [this] { return Gauges(); }},
        fListenerOptions);
  fControlPort->Start(settings, tls);
  // Set only after Start returns, so a start that throws leaves the control sink fed nothing.
  fControlOn = true;
}

TControlGauges TServerAssembly::Gauges() const {
  TControlGauges gauges;
  for (TListenerKind kind : {TListenerKind::Tcp, TListenerKind::Http, TListenerKind::Https})
    gauges.OpenConnections[ListenerName(kind)] = Listener(kind).OpenConnections();
  // Budget figures appear only when the program supplied a shared budget; a listener's own default
  // one is not seen here.
  if (const kitnet::TTextBudget* budget = fListenerOptions.TextBudget) {
    gauges.TextBudgetUsed = budget->Used();
    gauges.TextBudgetLimit = budget->Limit();
  }
  return gauges;
}

void TServerAssembly::StopControlPort() {
  // Cleared before the port stops, so listeners quit feeding the control sink at once.
  fControlOn = false;
  if (fControlPort) fControlPort->Stop();
}

std::vector<std::string> TServerAssembly::NotReadyReasons() const {
  std::vector<std::string> reasons;
  bool anyAccepting = false;
  for (TListenerKind kind : {TListenerKind::Tcp, TListenerKind::Http, TListenerKind::Https}) {
    const TListener& listener = Listener(kind);
    anyAccepting = anyAccepting || listener.Accepting();
    if (listener.Active() && !listener.Accepting())
      reasons.push_back(std::string("The ") + ListenerName(kind) +
                        " listener no longer accepts connections.");
  }
  // Example: with no listener started, the loop adds nothing and anyAccepting stays false, giving
  // this reason; if only TCP stopped accepting, its own reason stands and this one is skipped.
  if (!anyAccepting && reasons.empty()) reasons.push_back("No listener is listening.");
  if (const TRulesFile::TReload rules = fRules->Reload(); !rules.Error.empty())
    reasons.push_back("The rules file has a mistake: " + rules.Error);
  return reasons;
}
