/*
 * Applies the rules file to one request. DecideByRules finds the matching rule, records the
 * outcome in the context for the exchange event and log, and draws a delay. WaitRuleDelay sleeps
 * that delay in short polls that end early when the listener stops or the peer closes.
 * FillRuleReply fills the chosen reply template, or gives nullopt when the rule has none for this
 * match.
 */
#include "RuleDecision.h"

#include "ExchangeLog.h"
#include "PaymentTerminal.h"
#include "RequestHandler.h"
#include "ServerTabs.h"

namespace {

void AddLogLine(const TServerContext& context, const std::string& line) {
  if (context.AddLogLine) context.AddLogLine(line);
}

// Whether the request has no more than most element and text nodes; the count stops
// once it is past.
bool HasAtMostNodes(const pugi::xml_document& request, std::size_t most) {
  struct TNodeCount : pugi::xml_tree_walker {
    explicit TNodeCount(std::size_t most) : Most(most) {}
    bool for_each(pugi::xml_node& node) override {
      const pugi::xml_node_type type = node.type();
      if (type == pugi::node_element || type == pugi::node_pcdata || type == pugi::node_cdata)
        ++Count;
      // Returning false stops the walk once Count passes Most, so an oversized request is counted
      // only up to Most+1 nodes and traverse gives false.
      return Count <= Most;
    }
    std::size_t Most;
    std::size_t Count = 0;
  } count(most);
  pugi::xml_node root = request;
  return root.traverse(count);
}

}  // namespace

TRuleDecision DecideByRules(const pugi::xml_document& request, const std::string& messageName,
                            TServerContext& context) {
  TRuleDecision decision;
  // Without rules, or with none in force now, the decision stays empty, InUse stays false, and the
  // reply goes on as without rules.
  if (!context.Rules) return decision;
  decision.Rules = context.Rules->Current(context.AddLogLine);
  if (!decision.Rules) return decision;
  context.RuleOutcome.InUse = true;
  const std::size_t most = decision.Rules->RequestNodes();
  // Checked before matching; going past the bound means no rule applies, not an error.
  if (!HasAtMostNodes(request, most)) {
    AddLogLine(context, messageName + " has more than " + std::to_string(most) +
                            " element and text nodes, too many for the rules: no rule applies "
                            "(request-nodes=\"N\" on <rules> raises the bound)");
    return decision;
  }
  const TRuleMatch match = decision.Rules->Match(request, messageName, context.Listener);
  if (!match.Rule) {
    // Only a near miss that the match reported is logged and kept for the event.
    if (!match.NearMiss.empty()) {
      AddLogLine(context, "No rule matched " + messageName + "; " + match.NearMiss);
      context.RuleOutcome.NearMiss = match.NearMiss;
    }
    return decision;
  }
  decision.Rule = match.Rule;
  decision.Seq = match.Seq;
  decision.Delay = TReplyRules::ChooseDelay(*match.Rule);
  context.RuleOutcome.Rule = match.Rule->Name;
  context.RuleOutcome.Fault = match.Rule->Fault;
  AddLogLine(context, "Rule \"" + match.Rule->Name + "\" matched");
  return decision;
}

void WaitRuleDelay(const TRuleDecision& decision, const TServerContext& context,
                   TTerminalClock& clock) {
  if (!decision.Delay) return;
  FlushExchangeLog(context);
  const auto end = clock.Now() + *decision.Delay;
  // Each pass checks for a stop and a closed connection before sleeping at most kPollInterval, so
  // a cut-short wait is noticed within one interval.
  for (;;) {
    if (context.Stopping && context.Stopping->load())
      throw ERuleWaitEnded("The delay of rule \"" + decision.Rule->Name +
                           "\" was cut short: the listener stopped.");
    if (ConnectionClosed(context))
      throw ERuleWaitEnded("The delay of rule \"" + decision.Rule->Name +
                           "\" was cut short: the peer closed the connection.");
    const auto now = clock.Now();
    if (now >= end) return;
    clock.Sleep(std::min<TTerminalClock::TDuration>(end - now, TPaymentTerminal::kPollInterval));
  }
}

std::optional<std::string> FillRuleReply(const TRuleDecision& decision,
                                         const pugi::xml_document& request,
                                         const TServerTabs& tabs, const TServerContext& context) {
  const TRuleReplyFile* file = TReplyRules::ChooseReplyFile(*decision.Rule, decision.Seq);
  // Both seq 0 and a rule without replies end up here.
  if (!file) return std::nullopt;
  try {
    TTemplateInput input{.Request = &request,
                         .Seq = decision.Seq,
                         .Tabs = &tabs,
                         .Now = NowWireDateTime()};
    return file->Current()->Fill(input);
  } catch (const std::exception& error) {
    AddLogLine(context, "Rule \"" + decision.Rule->Name + "\": " + error.what());
    // After logging the reason with the rule's name, the same exception goes on to the caller.
    throw;
  }
}
