/*
 * Picks a matched rule's delay within its bounds, and the reply file for the seq-th match.
 */
#include "ReplyRules.h"

#include <algorithm>
#include <random>

#include "RandomSource.h"

std::optional<std::chrono::milliseconds> TReplyRules::ChooseDelay(const TReplyRule& rule) {
  if (!rule.DelayMin) return std::nullopt;
  // A max at or below the min, e.g. 200 and 500, gives exactly the min.
  if (rule.DelayMax <= *rule.DelayMin) return rule.DelayMin;
  std::uniform_int_distribution<std::int64_t> span(rule.DelayMin->count(), rule.DelayMax.count());
  return std::chrono::milliseconds(span(ThreadRandom()));
}

const TRuleReplyFile* TReplyRules::ChooseReplyFile(const TReplyRule& rule, std::uint64_t seq) {
  if (rule.Replies.empty() || seq == 0) return nullptr;
  const std::uint64_t count = rule.Replies.size();
  // seq counts from one. With three replies, seq 5 gives index 1 when cycling and the last, index
  // 2, otherwise.
  const std::uint64_t index = rule.Cycle ? (seq - 1) % count : std::min(seq - 1, count - 1);
  return rule.Replies[index].get();
}
