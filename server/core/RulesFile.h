#pragma once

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

class THeldFiles;
class TReplyRules;

// The file name under which the server looks for its rules.
constexpr const char* kRulesFileName = "rules.xml";
// What rules put at run time are called in the status line and in their errors.
constexpr const char* kPutRulesName = "rules.xml (put over the control port)";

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

  // Lends held files: a reply file held there answers before the folder's. Set before
  // the file is in use; they must outlive it.
  void HoldFilesFrom(const THeldFiles* files) { fHeldFiles = files; }
  // Checks text as the file is and puts it in force in place of the file until
  // DropPut, told to the reload sink. Throws ERulesError naming line and column of
  // the first mistake; the rules in force stay.
  void Put(std::string text);
  // The file in the folders in force again, read anew.
  void DropPut();
  // The text of the rules in force, put or read; empty when there are none.
  std::string Text() const;

 private:
  // What is in force, as one whole. Requests read it without a lock; a reload works
  // on a copy and puts the copy in place, so a request sees one version or the next.
  struct TState {
    bool LocateNeeded = true;
    std::filesystem::path Found;  // empty: no rules file
    TWatchedFile Seen;            // when the text of the rules in force (or of the error) was read
    std::string Text;             // of the rules in force
    std::shared_ptr<const TReplyRules> Rules;
    std::string Error;
    std::string FailedText;  // of the broken file the error tells of
    bool Reloaded = false;   // what is in force changed since it was last told
    bool Put = false;        // Text was put at run time: the file is not looked at
  };

  TRulesFile() = default;
  static std::string StatusOf(const TState& state);
  static TReload ReloadOf(const TState& state, const std::filesystem::path& before);
  // Finds the file in the folders; clears state.Found when there is none.
  void Locate(TState& state) const;
  // Reads state.Found when it changed; gives what to log once: the error, or the
  // warnings of rules read anew, empty when there is nothing to tell.
  std::string Refresh(TState& state, bool force) const;
  // Current() when the file may have changed since before was put in place.
  std::shared_ptr<const TReplyRules> LookAgain(const std::shared_ptr<const TState>& before,
                                               std::int64_t now, const TLogSink& log);

  std::vector<std::filesystem::path> fFolders;
  bool fExplicit = false;
  std::filesystem::path fExplicitFile;
  const THeldFiles* fHeldFiles = nullptr;
  // Set while no folder holds a rules file: requests then skip every look until
  // fLookAgainAt (steady clock, nanoseconds), when the folders are looked at again.
  std::atomic<bool> fAbsent{false};
  std::atomic<std::int64_t> fLookAgainAt{0};

  std::atomic<std::shared_ptr<const TState>> fState{std::make_shared<const TState>()};
  // Held by a reload while it puts its state in place, never while a file is read.
  std::mutex fReloadLock;

  TReloadSink fReloadSink;
  std::mutex fLookLock;
  std::condition_variable fLookWake;
  bool fLookEnding = false;
  std::thread fLooker;
};
