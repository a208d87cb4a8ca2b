#include "ReplyRules.h"

#include <algorithm>
#include <random>

namespace {

std::mt19937& RandomGenerator() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return generator;
}

}  // namespace

std::optional<std::chrono::milliseconds> TReplyRules::ChooseDelay(const TReplyRule& rule) {
  if (!rule.DelayMin) return std::nullopt;
  if (rule.DelayMax <= *rule.DelayMin) return rule.DelayMin;
  std::uniform_int_distribution<std::int64_t> span(rule.DelayMin->count(), rule.DelayMax.count());
  return std::chrono::milliseconds(span(RandomGenerator()));
}

const TRuleReplyFile* TReplyRules::ChooseReplyFile(const TReplyRule& rule, std::uint64_t seq) {
  if (rule.Replies.empty() || seq == 0) return nullptr;
  const std::uint64_t count = rule.Replies.size();
  const std::uint64_t index = rule.Cycle ? (seq - 1) % count : std::min(seq - 1, count - 1);
  return rule.Replies[index].get();
}
