#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <pugixml.hpp>

#include "ProtocolError.h"
#include "ReplyRules.h"

struct TServerContext;
class TServerTabs;
class TTerminalClock;

// A rule's delay that did not run out: the connection or the listener closed first.
// The request gets no reply.
class ERuleWaitEnded : public EProtocolError {
 public:
  using EProtocolError::EProtocolError;
};

// What the rules decided for one request; HandleRequest carries it out.
struct TRuleDecision {
  std::shared_ptr<const TReplyRules> Rules;  // keeps Rule alive
  const TReplyRule* Rule = nullptr;          // null: no rule decides
  std::uint64_t Seq = 0;
  std::optional<std::chrono::milliseconds> Delay;

  explicit operator bool() const { return Rule != nullptr; }
};

// Asks the context's rules about a request whose message name has been read. Logs
// which rule matched, or which came nearest when rules exist for the name, and
// notes both in context.RuleOutcome for the exchange's event.
TRuleDecision DecideByRules(const pugi::xml_document& request, const std::string& messageName,
                            TServerContext& context);

// Waits the decision's delay on clock. Every poll interval it looks at the listener's
// stop flag and at the connection; throws ERuleWaitEnded when either closed first.
void WaitRuleDelay(const TRuleDecision& decision, const TServerContext& context,
                   TTerminalClock& clock);

// The decision's reply file filled for this request; nullopt when the rule names
// none. Logs why and throws EProtocolError when the file cannot be read any more
// or does not fill into well-formed XML.
std::optional<std::string> FillRuleReply(const TRuleDecision& decision,
                                         const pugi::xml_document& request,
                                         const TServerTabs& tabs, const TServerContext& context);
