#include "RulesFile.h"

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
  rules->fFound = std::move(file);
  rules->fLocateNeeded = false;
  return rules;
}

void TRulesFile::Locate() {
  fLocateNeeded = false;
  for (const fs::path& folder : fFolders) {
    const fs::path path = folder / kRulesFileName;
    struct stat status;
    if (::stat(path.c_str(), &status) == 0) {
      if (path != fFound) {
        fReloaded = true;
        fFound = path;
        fSeen = {};
        fText.clear();
        fRules = nullptr;
        fError.clear();
      }
      return;
    }
  }
  if (!fFound.empty()) fReloaded = true;
  fFound.clear();
  fRules = nullptr;
  fText.clear();
  fError.clear();
}

std::string TRulesFile::Refresh(bool force) {
  const auto now = std::chrono::system_clock::now();
  struct stat status;
  if (::stat(fFound.c_str(), &status) != 0) {
    if (!fExplicit) {
      fLocateNeeded = true;
      return {};
    }
    const std::string error = fFound.string() + ": the rules file is gone; the last good rules " +
                              "stay in force until it is back";
    if (error == fError) return {};
    fError = error;
    fReloaded = true;
    return fError;
  }
  if (!force && fSeen.Vouches(status)) return {};
  std::string text;
  try {
    text = ReadRulesFileText(fFound);
  } catch (const std::exception& error) {
    const std::string message = fFound.string() + ": " + error.what();
    if (message == fError) return {};
    fError = message;
    fReloaded = true;
    return fError;
  }
  fSeen = TWatchedFile::Of(status, now);
  // The same text again (a touch, or a read while the file was fresh): the counts go on.
  if (fRules && text == fText && fError.empty()) return {};
  if (!fError.empty() && text == fFailedText) return {};
  try {
    fRules = TReplyRules::Parse(text, fFound);
    fText = std::move(text);
    fError.clear();
    fFailedText.clear();
    fReloaded = true;
    // Told once, as an error is, when the rules that hold them are read.
    std::string warnings;
    for (const std::string& warning : fRules->Warnings()) warnings += warning + "\n";
    if (!warnings.empty()) warnings.pop_back();
    return warnings;
  } catch (const ERulesError& error) {
    // The same mistake in a text edited again is no change of what is in force.
    if (fError != error.what()) fReloaded = true;
    fError = error.what();
    fFailedText = std::move(text);
    return fError;
  }
}

void TRulesFile::ReadNow() {
  std::lock_guard lock(fLock);
  if (!fExplicit) Locate();
  if (fFound.empty()) return;
  if (fExplicit && !fs::exists(fFound))
    throw ERulesError(fFound.string() + ": there is no such file; give the path of a rules file");
  Refresh(true);
  // The caller hears of this read from here; the reload sink of later ones.
  fReloaded = false;
  if (!fError.empty()) throw ERulesError(fError);
}

std::shared_ptr<const TReplyRules> TRulesFile::Current(const TLogSink& log) {
  // The folders are looked at on a clock: a folder watch hears of every file made
  // anywhere above it, and on a busy machine that is most requests.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  if (fAbsent.load(std::memory_order_acquire) && now < fLookAgainAt.load(std::memory_order_relaxed))
    return nullptr;
  std::string error;
  std::shared_ptr<const TReplyRules> rules;
  std::optional<TReload> reload;
  {
    std::lock_guard lock(fLock);
    const fs::path before = fFound;
    auto look = [&]() -> std::shared_ptr<const TReplyRules> {
      if (!fExplicit && (fLocateNeeded || now >= fLookAgainAt.load(std::memory_order_relaxed))) {
        Locate();
        fLookAgainAt.store(now + std::chrono::nanoseconds(kRulesLookAgain).count(),
                           std::memory_order_relaxed);
      }
      if (fFound.empty()) {
        fAbsent.store(true, std::memory_order_release);
        return nullptr;
      }
      fAbsent.store(false, std::memory_order_relaxed);
      error = Refresh(false);
      if (fLocateNeeded) {  // the file went away: another folder may hold one
        Locate();
        if (fFound.empty()) {
          fAbsent.store(true, std::memory_order_release);
          return nullptr;
        }
        error = Refresh(false);
      }
      return fRules;
    };
    rules = look();
    if (fReloaded && fReloadSink) {
      fReloaded = false;
      reload = ReloadLocked(before);
    }
  }
  // Told once the lock is let go: a sink may well ask for the status.
  if (reload)
    fReloadSink(*reload);
  else if (!error.empty() && log)
    log(error);
  return rules;
}

std::string TRulesFile::Status() const {
  std::lock_guard lock(fLock);
  return StatusLocked();
}

std::string TRulesFile::ShortStatus() const {
  std::lock_guard lock(fLock);
  std::string status = StatusLocked();
  // Errors name the rules file, or a reply file beside it, by its whole path.
  const std::string folder = fFound.parent_path().string() + "/";
  for (std::size_t at = status.find(folder); !fFound.empty() && at != std::string::npos;
       at = status.find(folder, at))
    status.erase(at, folder.size());
  return status;
}

std::string TRulesFile::StatusLocked() const {
  if (!fError.empty()) return fError;
  if (!fRules) return {};
  const std::size_t count = fRules->Count();
  return fFound.filename().string() + ": " + std::to_string(count) +
         (count == 1 ? " rule" : " rules");
}

TRulesFile::TReload TRulesFile::Reload() const {
  std::lock_guard lock(fLock);
  return ReloadLocked(fFound);
}

TRulesFile::TReload TRulesFile::ReloadLocked(const fs::path& before) const {
  TReload reload{.Status = StatusLocked(),
                 .Error = fError,
                 .File = fFound.empty() ? before : fFound,
                 .Count = fRules ? fRules->Count() : 0};
  if (fError.empty() && fRules) reload.Warnings = fRules->Warnings();
  return reload;
}
