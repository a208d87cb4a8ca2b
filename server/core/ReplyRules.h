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
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "FaultPlan.h"
#include "LogSink.h"
#include "ReplyTemplate.h"

// The file name under which the server looks for its rules.
constexpr const char* kRulesFileName = "rules.xml";

// The most element and text nodes a request may have for rules to be evaluated on it,
// unless <rules request-nodes="N"> says otherwise. A rule's XPath may cost the square
// of the nodes (//*[count(//*) < 0] takes 1.65 s at 8,000); at this bound such a rule
// costs some 0.6 s, so a stop still ends within its 2 s, while the composers' largest
// request and the samples have under 70 nodes.
constexpr std::size_t kDefaultRequestNodes = 5000;

// A reply file named by a rule, in the rules file's folder. It is read and compiled
// with the rules, and again when its identity changes, so the operator may edit it
// while the server runs.
class TRuleReplyFile {
 public:
  // Throws ERulesError when the file is missing or no good template.
  TRuleReplyFile(std::filesystem::path folder, std::string name);

  const std::string& Name() const { return fName; }
  // The template as the file stands now; throws EProtocolError when it no longer
  // reads as one.
  std::shared_ptr<const TReplyTemplate> Current() const;

 private:
  std::shared_ptr<const TReplyTemplate> Read() const;

  std::filesystem::path fFolder;
  std::string fName;
  mutable std::mutex fLock;  // guards the two below
  mutable struct stat fStatus {};
  mutable std::shared_ptr<const TReplyTemplate> fTemplate;
};

// One <rule> of the file: when it applies and what it does.
struct TReplyRule {
  std::string Name;
  std::string Message;  // a message name, or "*"
  std::string When;     // the XPath as written, for the log
  std::shared_ptr<pugi::xpath_query> WhenQuery;  // null: always
  // When is a plain path ("/package/parameters/card") or one compared with a string
  // literal: the path's names, walked without the XPath machinery.
  std::vector<std::string> WhenPath;
  std::optional<std::string> WhenLiteral;
  std::size_t WhenPathIndex = 0;  // into the rules' distinct paths, when WhenPath is set
  std::string Listener;                          // "tcp", "http", "https" or empty: any
  std::int64_t First = 0;                        // 0: no limit
  std::int64_t Every = 0;                        // 0: every match
  std::vector<std::shared_ptr<TRuleReplyFile>> Replies;
  bool Cycle = true;  // after the last reply file, start again from the first
  std::optional<std::int32_t> Result;
  std::optional<std::chrono::milliseconds> DelayMin;
  std::chrono::milliseconds DelayMax{0};
  std::optional<TFault> Fault;  // how the reply goes out on the wire; none: as usual

  mutable std::atomic<std::uint64_t> Matches{0};  // requests that met message, listener, when
  mutable std::atomic<std::uint64_t> Answers{0};  // requests the rule decided
};

// Whether a rule's when holds for the request; true for a rule without one.
bool EvaluateWhen(const TReplyRule& rule, const pugi::xml_document& request);

// What the rules say about one request.
struct TRuleMatch {
  const TReplyRule* Rule = nullptr;  // null: no rule matched
  std::uint64_t Seq = 0;             // the rule's answer count, this one included
  // When no rule matched but rules exist for the message's name: which came
  // nearest and why it failed, e.g. "nearest \"declined card\": when ... is false".
  std::string NearMiss;
};

// The rules of one file as read. Rules are tried in file order and the first that
// matches decides; each counts its matches from the moment the file was read.
// Matching is safe from any number of threads.
class TReplyRules {
 public:
  // Reads and checks a rules file; reply files are looked for beside it. Throws
  // ERulesError naming file, line and column of the first mistake.
  static std::shared_ptr<const TReplyRules> Read(const std::filesystem::path& file);
  // The same for a text; file names it in errors and gives the reply files' folder.
  static std::shared_ptr<const TReplyRules> Parse(std::string text,
                                                  const std::filesystem::path& file);

  std::size_t Count() const { return fRules.size(); }
  // Requests of more element and text nodes than this are not evaluated by the rules.
  std::size_t RequestNodes() const { return fRequestNodes; }
  // What the file holds that is no mistake but likely not meant, one line each,
  // "FILE:LINE:COLUMN: warning: ...": a message name the server does not know.
  const std::vector<std::string>& Warnings() const { return fWarnings; }
  const std::vector<std::unique_ptr<TReplyRule>>& Rules() const { return fRules; }

  // The first rule that matches the request (and counts it). listener is "tcp",
  // "http" or "https", empty when unknown.
  TRuleMatch Match(const pugi::xml_document& request, std::string_view messageName,
                   std::string_view listener) const;

  // The delay a matched rule asks for, drawn from its range; nullopt when none.
  static std::optional<std::chrono::milliseconds> ChooseDelay(const TReplyRule& rule);
  // The reply file a matched rule answers with for its seq-th answer, or null.
  static const TRuleReplyFile* ChooseReplyFile(const TReplyRule& rule, std::uint64_t seq);

 private:
  std::vector<std::unique_ptr<TReplyRule>> fRules;
  // The distinct paths of plain whens: each is walked once per request, however
  // many rules compare it.
  std::vector<std::vector<std::string>> fPaths;
  std::size_t fRequestNodes = kDefaultRequestNodes;
  std::vector<std::string> fWarnings;
};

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
  struct stat fStatus {};
  bool fSettled = false;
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
