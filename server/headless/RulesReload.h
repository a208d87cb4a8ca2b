#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LogSink.h"
#include "ReplyRules.h"

// One change of the rules in force: a file read, a mistake that keeps the last good
// rules, or the file gone.
struct TRulesReport {
  enum class TStatus { Loaded, Error, None };
  TStatus Status = TStatus::Loaded;
  std::filesystem::path File{};
  std::size_t Count = 0;                // rules in force
  std::string Error{};                  // "FILE:LINE:COLUMN: what is wrong", for Error
  std::vector<std::string> Warnings{};  // of the rules loaded
};

// Looks at the rules file on a clock of its own, so that an edit is read and told
// when it is made, not with the next request: a broken file in a container would
// otherwise go unseen until traffic came.
class TRulesReload {
 public:
  using TReportSink = std::function<void(const TRulesReport& report)>;

  // log takes the rules' error lines as a request would log them; report each change.
  TRulesReload(TRulesFile& rules, TLogSink log, TReportSink report);
  ~TRulesReload();
  TRulesReload(const TRulesReload&) = delete;
  TRulesReload& operator=(const TRulesReload&) = delete;

  // Looks at once (the first call tells the rules read at the start); what changed
  // since the last look, or nullopt.
  std::optional<TRulesReport> Check();
  // Checks every interval on a thread of its own, reporting each change, until destroyed.
  void Start(std::chrono::milliseconds interval = TRulesFile::kRulesLookAgain);

 private:
  TRulesFile& fRules;
  TLogSink fLog;
  TReportSink fReport;
  std::shared_ptr<const TReplyRules> fLastRules;
  std::string fLastError;
  std::filesystem::path fLastFile;
  std::mutex fLock;  // guards fEnding; Check runs on the thread only once it started
  std::condition_variable fWake;
  bool fEnding = false;
  std::thread fThread;
};
