#include "ServerAssembly.h"

#include <string>
#include <utility>

#include "DataFolders.h"

TServerAssembly::TServerAssembly(TServerParts parts)
    : fControl(std::move(parts.Control)),
      fResponseFolders(DataFolders(parts.ProgramFolder, "responses")),
      fRules(parts.Rules ? std::move(parts.Rules) : std::make_unique<TRulesFile>(fResponseFolders)),
      fAddLogLine(parts.AddLogLine) {
  TServerContext context;
  // An installed server's own folder is no response folder; the user's comes first then.
  context.ProgramFolder = fResponseFolders.front();
  context.MoreResponseFolders.assign(fResponseFolders.begin() + 1, fResponseFolders.end());
  context.Tabs = parts.Tabs;
  context.AddLogLine = std::move(parts.AddLogLine);
  context.ExchangeAnswered = std::move(parts.ExchangeAnswered);
  context.EventsWanted = parts.EventsWanted;
  context.Terminal = parts.Terminal;
  context.Rules = fRules.get();
  if (fControl) {
    fControl->AttachRules(*fRules);
    context.HeldFiles = &fControl->Files();
    // The journal hears every exchange; the program's sink only while it wants events.
    context.EventsWanted = nullptr;
  }
  for (TListenerKind kind : {TListenerKind::Tcp, TListenerKind::Http, TListenerKind::Https}) {
    if (parts.EventSink) context.OnEvent = parts.EventSink(kind);
    if (fControl)
      context.OnEvent = [own = context.OnEvent, wanted = parts.EventsWanted,
                         control = fControl->EventSink()](const TServerEvent& event) {
        if (own && (!wanted || wanted->load(std::memory_order_relaxed))) own(event);
        control(event);
      };
    fListeners[static_cast<std::size_t>(kind)] =
        std::make_unique<TListener>(kind, context, HandleRequest, parts.ListenerOptions);
  }
}

TServerAssembly::~TServerAssembly() {
  Stop();
  for (std::unique_ptr<TListener>& listener : fListeners) listener.reset();
  fRules->StopLooking();
}

void TServerAssembly::WatchRules(TRulesFile::TReloadSink alsoTell) {
  fRules->OnReload([log = fAddLogLine, alsoTell = std::move(alsoTell),
                    control = fControl.get()](const TRulesFile::TReload& reload) {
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
