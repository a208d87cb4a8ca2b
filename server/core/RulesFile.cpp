#include "RulesFile.h"

#include <sys/stat.h>

#include <optional>

#include "ReplyRules.h"

namespace fs = std::filesystem;

TRulesFile::TRulesFile(std::vector<fs::path> folders) : fFolders(std::move(folders)) {}

TRulesFile::~TRulesFile() {
  StopLooking();
}

void TRulesFile::StopLooking() {
  if (!fLooker.joinable()) return;
  {
    std::lock_guard guard(fLookLock);
    fLookEnding = true;
  }
  fLookWake.notify_one();
  fLooker.join();
}

void TRulesFile::LookWithoutTraffic() {
  if (fLooker.joinable()) return;
  fLooker = std::thread([this] {
    std::unique_lock guard(fLookLock);
    while (!fLookWake.wait_for(guard, kRulesLookAgain, [this] { return fLookEnding; })) {
      guard.unlock();
      Current(nullptr);
      guard.lock();
    }
  });
}

std::unique_ptr<TRulesFile> TRulesFile::Explicit(fs::path file) {
  std::unique_ptr<TRulesFile> rules(new TRulesFile());
  rules->fExplicit = true;
  rules->fExplicitFile = file;
  TState state;
  state.Found = std::move(file);
  state.LocateNeeded = false;
  rules->fState.store(std::make_shared<const TState>(std::move(state)));
  return rules;
}

void TRulesFile::Locate(TState& state) const {
  state.LocateNeeded = false;
  for (const fs::path& folder : fFolders) {
    const fs::path path = folder / kRulesFileName;
    struct stat status;
    if (::stat(path.c_str(), &status) == 0) {
      if (path != state.Found) {
        state.Reloaded = true;
        state.Found = path;
        state.Seen = {};
        state.Text.clear();
        state.Rules = nullptr;
        state.Error.clear();
      }
      return;
    }
  }
  if (!state.Found.empty()) state.Reloaded = true;
  state.Found.clear();
  state.Rules = nullptr;
  state.Text.clear();
  state.Error.clear();
}

std::string TRulesFile::Refresh(TState& state, bool force) const {
  const auto now = std::chrono::system_clock::now();
  struct stat status;
  if (::stat(state.Found.c_str(), &status) != 0) {
    if (!fExplicit) {
      state.LocateNeeded = true;
      return {};
    }
    const std::string error = state.Found.string() +
                              ": the rules file is gone; the last good rules " +
                              "stay in force until it is back";
    if (error == state.Error) return {};
    state.Error = error;
    state.Reloaded = true;
    return state.Error;
  }
  if (!force && state.Seen.Vouches(status)) return {};
  std::string text;
  try {
    text = ReadRulesFileText(state.Found);
  } catch (const std::exception& error) {
    const std::string message = state.Found.string() + ": " + error.what();
    if (message == state.Error) return {};
    state.Error = message;
    state.Reloaded = true;
    return state.Error;
  }
  state.Seen = TWatchedFile::Of(status, now);
  // The same text again (a touch, or a read while the file was fresh): the counts go on.
  if (state.Rules && text == state.Text && state.Error.empty()) return {};
  if (!state.Error.empty() && text == state.FailedText) return {};
  try {
    state.Rules = TReplyRules::Parse(text, state.Found, fHeldFiles);
    state.Text = std::move(text);
    state.Error.clear();
    state.FailedText.clear();
    state.Reloaded = true;
    // Told once, as an error is, when the rules that hold them are read.
    std::string warnings;
    for (const std::string& warning : state.Rules->Warnings()) warnings += warning + "\n";
    if (!warnings.empty()) warnings.pop_back();
    return warnings;
  } catch (const ERulesError& error) {
    // The same mistake in a text edited again is no change of what is in force.
    if (state.Error != error.what()) state.Reloaded = true;
    state.Error = error.what();
    state.FailedText = std::move(text);
    return state.Error;
  }
}

void TRulesFile::ReadNow() {
  std::lock_guard lock(fReloadLock);
  TState state = *fState.load();
  if (state.Put) return;
  if (!fExplicit) Locate(state);
  if (state.Found.empty()) {
    fState.store(std::make_shared<const TState>(std::move(state)));
    return;
  }
  if (fExplicit && !fs::exists(state.Found))
    throw ERulesError(state.Found.string() +
                      ": there is no such file; give the path of a rules file");
  Refresh(state, true);
  // The caller hears of this read from here; the reload sink of later ones.
  state.Reloaded = false;
  const std::string error = state.Error;
  fState.store(std::make_shared<const TState>(std::move(state)));
  if (!error.empty()) throw ERulesError(error);
}

std::shared_ptr<const TReplyRules> TRulesFile::Current(const TLogSink& log) {
  // The folders are looked at on a clock: a folder watch hears of every file made
  // anywhere above it, and on a busy machine that is most requests.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  if (fAbsent.load(std::memory_order_acquire) && now < fLookAgainAt.load(std::memory_order_relaxed))
    return nullptr;
  std::shared_ptr<const TState> state = fState.load();
  if (state->Put) return state->Rules;
  const bool lookAround =
      !fExplicit && (state->LocateNeeded || now >= fLookAgainAt.load(std::memory_order_relaxed));
  // Most requests end here: the file is as it was read, and nothing waits to be told.
  if (!lookAround && !state->Found.empty() && !(state->Reloaded && fReloadSink)) {
    struct stat status;
    if (::stat(state->Found.c_str(), &status) == 0 && state->Seen.Vouches(status))
      return state->Rules;
  }
  return LookAgain(state, now, log);
}

std::shared_ptr<const TReplyRules> TRulesFile::LookAgain(
    const std::shared_ptr<const TState>& before, std::int64_t now, const TLogSink& log) {
  // The files are looked at and read on a copy, with no lock held.
  TState state = *before;
  std::string error;
  bool lookedAround = false;
  if (!fExplicit && (state.LocateNeeded || now >= fLookAgainAt.load(std::memory_order_relaxed))) {
    Locate(state);
    lookedAround = true;
  }
  if (!state.Found.empty()) {
    error = Refresh(state, false);
    if (state.LocateNeeded) {  // the file went away: another folder may hold one
      Locate(state);
      if (!state.Found.empty()) error = Refresh(state, false);
    }
  }
  std::optional<TReload> reload;
  {
    std::lock_guard lock(fReloadLock);
    // Another reload came first: what it put in place is at least as new as this.
    if (std::shared_ptr<const TState> current = fState.load(); current != before)
      return current->Rules;
    if (lookedAround)
      fLookAgainAt.store(now + std::chrono::nanoseconds(kRulesLookAgain).count(),
                         std::memory_order_relaxed);
    fAbsent.store(state.Found.empty(), std::memory_order_release);
    if (state.Reloaded && fReloadSink) {
      state.Reloaded = false;
      reload = ReloadOf(state, before->Found);
    }
    fState.store(std::make_shared<const TState>(state));
  }
  // Told once the lock is let go: a sink may well ask for the rules.
  if (reload)
    fReloadSink(*reload);
  else if (!error.empty() && log)
    log(error);
  return state.Rules;
}

std::string TRulesFile::Status() const {
  return StatusOf(*fState.load());
}

std::string TRulesFile::ShortStatus() const {
  const std::shared_ptr<const TState> state = fState.load();
  std::string status = StatusOf(*state);
  // Errors name the rules file, or a reply file beside it, by its whole path.
  const std::string folder = state->Found.parent_path().string() + "/";
  for (std::size_t at = status.find(folder); !state->Found.empty() && at != std::string::npos;
       at = status.find(folder, at))
    status.erase(at, folder.size());
  return status;
}

std::string TRulesFile::StatusOf(const TState& state) {
  if (!state.Error.empty()) return state.Error;
  if (!state.Rules) return {};
  const std::size_t count = state.Rules->Count();
  return state.Found.filename().string() + ": " + std::to_string(count) +
         (count == 1 ? " rule" : " rules");
}

TRulesFile::TReload TRulesFile::Reload() const {
  const std::shared_ptr<const TState> state = fState.load();
  return ReloadOf(*state, state->Found);
}

TRulesFile::TReload TRulesFile::ReloadOf(const TState& state, const fs::path& before) {
  TReload reload{.Status = StatusOf(state),
                 .Error = state.Error,
                 .File = state.Found.empty() ? before : state.Found,
                 .Count = state.Rules ? state.Rules->Count() : 0};
  if (state.Error.empty() && state.Rules) reload.Warnings = state.Rules->Warnings();
  return reload;
}

void TRulesFile::Put(std::string text) {
  const fs::path folder = fExplicit ? fExplicitFile.parent_path() : fFolders.front();
  const fs::path file = folder / kPutRulesName;
  std::shared_ptr<const TReplyRules> rules = TReplyRules::Parse(text, file, fHeldFiles);
  TReload reload;
  {
    std::lock_guard lock(fReloadLock);
    TState state;
    state.LocateNeeded = false;
    state.Found = file;
    state.Text = std::move(text);
    state.Rules = std::move(rules);
    state.Put = true;
    reload = ReloadOf(state, file);
    fAbsent.store(false, std::memory_order_release);
    fState.store(std::make_shared<const TState>(std::move(state)));
  }
  if (fReloadSink) fReloadSink(reload);
}

void TRulesFile::DropPut() {
  {
    std::lock_guard lock(fReloadLock);
    // A state as at the start: the file is read anew, and the rules count from zero.
    TState state;
    if (fExplicit) {
      state.Found = fExplicitFile;
      state.LocateNeeded = false;
    }
    state.Reloaded = true;
    fAbsent.store(false, std::memory_order_release);
    fLookAgainAt.store(0, std::memory_order_relaxed);
    fState.store(std::make_shared<const TState>(std::move(state)));
  }
  Current(nullptr);
}

std::string TRulesFile::Text() const {
  return fState.load()->Text;
}
