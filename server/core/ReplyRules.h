#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "ReplyRule.h"
#include "RulesReader.h"
// The programs ask the rules file for the rules in force.
#include "RulesFile.h"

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
  // The same for a text; file names it in errors and gives the reply files' folder,
  // behind held files when there are any.
  static std::shared_ptr<const TReplyRules> Parse(std::string text,
                                                  const std::filesystem::path& file,
                                                  const THeldFiles* held = nullptr);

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
