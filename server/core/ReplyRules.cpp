/*
 * Loads the reply rules and picks, for each request, the first rule in file order that answers it.
 * Parse gives each rule with a plain When path the index of that path among the distinct ones, so
 * Match reads each path's values at most once per request. When no rule answers, Match describes
 * the nearest rule of the message's own name.
 */
#include "ReplyRules.h"

#include <algorithm>
#include <optional>

#include "NearMiss.h"
#include "RulePath.h"

namespace fs = std::filesystem;

// Only reading the file is wrapped with its path and advice; errors from Parse pass through as
// thrown.
std::shared_ptr<const TReplyRules> TReplyRules::Read(const fs::path& file) {
  std::string text;
  try {
    text = ReadRulesFileText(file);
  } catch (const std::exception& error) {
    throw ERulesError(file.string() + ": " + error.what() + "; check the file and its rights");
  }
  return Parse(std::move(text), file);
}

std::shared_ptr<const TReplyRules> TReplyRules::Parse(std::string text, const fs::path& file,
                                                      const THeldFiles* held) {
  auto rules = std::make_shared<TReplyRules>();
  TRulesContent content = ReadRulesText(std::move(text), file, held);
  rules->fRules = std::move(content.Rules);
  rules->fRequestNodes = content.RequestNodes;
  rules->fWarnings = std::move(content.Warnings);
  for (auto& rule : rules->fRules) {
    if (rule->WhenPath.empty()) continue;
    auto known = std::find(rules->fPaths.begin(), rules->fPaths.end(), rule->WhenPath);
    // The index is taken before a new path is pushed, so it equals that path's future position:
    // rules with /package/x, /package/y, /package/x get 0, 1, 0.
    rule->WhenPathIndex = static_cast<std::size_t>(known - rules->fPaths.begin());
    if (known == rules->fPaths.end()) rules->fPaths.push_back(rule->WhenPath);
  }
  return rules;
}

TRuleMatch TReplyRules::Match(const pugi::xml_document& request, std::string_view messageName,
                              std::string_view listener) const {
  TRuleMatch match;
  // How far the nearest rule of the message's own name got: listener, when, counts.
  enum TStage { kListener, kWhen, kCount };
  int nearestStage = -1;
  const TReplyRule* nearest = nullptr;
  std::uint64_t nearestCount = 0;
  std::vector<std::optional<std::vector<std::string>>> pathValues(fPaths.size());
  for (const auto& owned : fRules) {
    const TReplyRule& rule = *owned;
    const bool own = rule.Message == messageName;
    if (!own && rule.Message != "*") continue;
    int stage = kListener;
    std::uint64_t count = 0;
    if (rule.Listener.empty() || rule.Listener == listener) {
      stage = kWhen;
      bool holds = true;
      if (!rule.WhenPath.empty()) {
        // Values are collected for the first rule needing this path and reused by later rules in
        // the same request.
        auto& values = pathValues[rule.WhenPathIndex];
        if (!values) CollectPathValues(request, rule.WhenPath, 0, values.emplace());
        holds = HoldsFor(*values, rule.WhenLiteral);
      } else if (rule.WhenQuery) {
        holds = rule.WhenQuery->evaluate_boolean(request);
      }
      if (holds) {
        stage = kCount;
        // Matches counts every request that passed the when test, answered or not. First=2 answers
        // matches 1 and 2 only; Every=3 answers 3, 6, 9; First=5 with Every=2 answers 2 and 4.
        count = ++rule.Matches;
        const bool beyondFirst = rule.First > 0 && count > static_cast<std::uint64_t>(rule.First);
        const bool offBeat = rule.Every > 0 && count % static_cast<std::uint64_t>(rule.Every) != 0;
        if (!beyondFirst && !offBeat) {
          match.Rule = &rule;
          match.Seq = ++rule.Answers;
          return match;
        }
      }
    }
    // Only rules of the exact message name are candidates, never "*"; the strict > keeps the
    // earliest rule among those that got equally far.
    if (own && stage > nearestStage) {
      nearestStage = stage;
      nearest = &rule;
      nearestCount = count;
    }
  }
  if (!nearest) return match;
  // Told only for the one nearest rule: the words cost more than the tests.
  std::string why;
  if (nearestStage == kListener) {
    why = DescribeOtherListener(nearest->Listener, listener);
  } else if (nearestStage == kWhen) {
    why = DescribeWhenFalse(nearest->When);
  } else {
    const bool beyondFirst =
        nearest->First > 0 && nearestCount > static_cast<std::uint64_t>(nearest->First);
    why =
        beyondFirst
            ? DescribeCountMiss("first", static_cast<std::uint64_t>(nearest->First), nearestCount)
            : DescribeCountMiss("every", static_cast<std::uint64_t>(nearest->Every), nearestCount);
  }
  match.NearMiss = DescribeNearest(nearest->Name, why);
  return match;
}

// The same when test as Match, without the per-request cache and without touching either counter.
bool EvaluateWhen(const TReplyRule& rule, const pugi::xml_document& request) {
  if (!rule.WhenPath.empty()) {
    std::vector<std::string> values;
    CollectPathValues(request, rule.WhenPath, 0, values);
    return HoldsFor(values, rule.WhenLiteral);
  }
  return !rule.WhenQuery || rule.WhenQuery->evaluate_boolean(request);
}
