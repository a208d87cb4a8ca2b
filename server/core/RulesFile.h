#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogSink.h"
#include "WatchedFile.h"

class TReplyRules;

// The file name under which the server looks for its rules.
constexpr const char* kRulesFileName = "rules.xml";

// The rules file of a program: looked for as "rules.xml" in its folders in order, or
// one file given by name. Each request asks for the rules in force: the file is read
// again when its identity changes, and a broken file leaves the last good rules in
// force. The folders are looked at again at most every kRulesLookAgain, so a new
// file, or one in an earlier folder, takes over within that time; without a file
// asking costs one clock reading.
class TRulesFile {
 public:
  static constexpr std::chrono::milliseconds kRulesLookAgain{250};

  // A read that changed what is in force: the whole Status() after it, and the error
  // when the read failed (empty otherwise).
  struct TReload {
    std::string Status;
    std::string Error;
    std::filesystem::path File;           // the rules file; when none is left, the one that went
    std::size_t Count = 0;                // rules in force
    std::vector<std::string> Warnings{};  // of rules read anew
  };
  using TReloadSink = std::function<void(const TReload& reload)>;

  // Looks for rules.xml in each folder in order.
  explicit TRulesFile(std::vector<std::filesystem::path> folders);
  ~TRulesFile();
  // The file of that name; it must be there.
  static std::unique_ptr<TRulesFile> Explicit(std::filesystem::path file);

  // Reads the file now. Throws ERulesError for a broken file, and for a missing one
  // when it was given by name; with no file in the folders there are no rules.
  void ReadNow();

  // The rules in force for a request; null when there is no rules file. A read that
  // fails is told to log once, and the last good rules stay.
  std::shared_ptr<const TReplyRules> Current(const TLogSink& log);

  // For the status line: "rules.xml: 4 rules", the error that keeps the file from
  // being used, or empty when there is no rules file.
  std::string Status() const;
  // Status() with files named without their folder, for a line of little room.
  std::string ShortStatus() const;

  // Told of every read that changes the rules in force or their error, on the thread
  // that read, instead of the request's log. Set before the file is in use.
  void OnReload(TReloadSink sink) { fReloadSink = std::move(sink); }
  // Looks at the file every kRulesLookAgain on a thread of its own until the end, so a
  // change is read and told without a request.
  void LookWithoutTraffic();
  // Ends that looking, before what the reload sink uses goes.
  void StopLooking();

  // What is in force now, told as a reload is: for a log that begins after the first read.
  TReload Reload() const;

 private:
  TRulesFile() = default;
  std::string StatusLocked() const;
  TReload ReloadLocked(const std::filesystem::path& before) const;
  // Finds the file in the folders; clears fFound when there is none.
  void Locate();
  // Reads fFound when it changed; gives what to log once: the error, or the warnings
  // of rules read anew, empty when there is nothing to tell.
  std::string Refresh(bool force);

  std::vector<std::filesystem::path> fFolders;
  bool fExplicit = false;
  // Set while no folder holds a rules file: requests then skip every look until
  // fLookAgainAt (steady clock, nanoseconds), when the folders are looked at again.
  std::atomic<bool> fAbsent{false};
  std::atomic<std::int64_t> fLookAgainAt{0};

  mutable std::mutex fLock;  // guards everything below
  bool fLocateNeeded = true;
  std::filesystem::path fFound;  // empty: no rules file
  TWatchedFile fSeen;            // when the text of the rules in force (or of the error) was read
  std::string fText;  // of the rules in force
  std::shared_ptr<const TReplyRules> fRules;
  std::string fError;
  std::string fFailedText;  // of the broken file the error tells of
  bool fReloaded = false;   // what is in force changed since it was last told

  TReloadSink fReloadSink;
  std::mutex fLookLock;
  std::condition_variable fLookWake;
  bool fLookEnding = false;
  std::thread fLooker;
};
