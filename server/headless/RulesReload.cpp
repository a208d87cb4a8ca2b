/*
 * Polls a rules file and reports what changed since the previous look: rules loaded, a new error,
 * or rules gone. Check compares the file's state with the last error, rules and file it saw, and
 * Start repeats Check on a thread until the destructor sets fEnding and wakes it.
 */
#include "RulesReload.h"

TRulesReload::TRulesReload(TRulesFile& rules, TLogSink log, TReportSink report)
    : fRules(rules), fLog(std::move(log)), fReport(std::move(report)) {}

TRulesReload::~TRulesReload() {
  {
    std::lock_guard guard(fLock);
    // Set under the lock so the thread's wait predicate sees it, and the notify cuts the interval
    // short.
    fEnding = true;
  }
  fWake.notify_all();
  if (fThread.joinable()) fThread.join();
}

std::optional<TRulesReport> TRulesReload::Check() {
  // Current() reads the file when it changed and hands a new mistake to the log once,
  // to whichever caller comes first; the state says what it left either way.
  fRules.Current(fLog);
  TRulesFile::TState state = fRules.State();
  std::optional<TRulesReport> report;
  if (!state.Error.empty()) {
    // An unchanged error is reported once, however many looks follow.
    if (state.Error != fLastError)
      report = TRulesReport{.Status = TRulesReport::TStatus::Error,
                            .File = state.File,
                            .Count = state.Rules ? state.Rules->Count() : 0,
                            .Error = state.Error};
  } else if (state.Rules && state.Rules != fLastRules) {
    report = TRulesReport{.Status = TRulesReport::TStatus::Loaded,
                          .File = state.File,
                          .Count = state.Rules->Count(),
                          .Warnings = state.Rules->Warnings()};
  } else if (!state.Rules && fLastRules) {
    // Rules were in force before and are gone; they are named by fLastFile, the most recent
    // non-empty file seen.
    report = TRulesReport{.Status = TRulesReport::TStatus::None, .File = fLastFile};
  }
  fLastError = state.Error;
  fLastRules = state.Rules;
  if (!state.File.empty()) fLastFile = state.File;
  return report;
}

void TRulesReload::Start(std::chrono::milliseconds interval) {
  fThread = std::thread([this, interval] {
    std::unique_lock guard(fLock);
    while (!fEnding) {
      // The lock is released around Check and the report so neither holds up the destructor.
      guard.unlock();
      if (std::optional<TRulesReport> report = Check(); report && fReport) fReport(*report);
      guard.lock();
      fWake.wait_for(guard, interval, [this] { return fEnding; });
    }
  });
}
