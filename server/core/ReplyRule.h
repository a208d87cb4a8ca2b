#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "FaultPlan.h"
#include "RuleReplyFile.h"

// One <rule> of the file: when it applies and what it does.
struct TReplyRule {
  std::string Name;
  std::string Message;                           // a message name, or "*"
  std::string When;                              // the XPath as written, for the log
  std::shared_ptr<pugi::xpath_query> WhenQuery;  // null: always
  // When is a plain path ("/package/parameters/card") or one compared with a string
  // literal: the path's names, walked without the XPath machinery.
  std::vector<std::string> WhenPath;
  std::optional<std::string> WhenLiteral;
  std::size_t WhenPathIndex = 0;  // into the rules' distinct paths, when WhenPath is set
  std::string Listener;           // "tcp", "http", "https" or empty: any
  std::int64_t First = 0;         // 0: no limit
  std::int64_t Every = 0;         // 0: every match
  std::vector<std::shared_ptr<TRuleReplyFile>> Replies;
  bool Cycle = true;  // after the last reply file, start again from the first
  std::optional<std::int32_t> Result;
  std::optional<std::chrono::milliseconds> DelayMin;
  std::chrono::milliseconds DelayMax{0};
  std::optional<TFault> Fault;  // how the reply goes out on the wire; none: as usual

  mutable std::atomic<std::uint64_t> Matches{0};  // requests that met message, listener, when
  mutable std::atomic<std::uint64_t> Answers{0};  // requests the rule decided
};
