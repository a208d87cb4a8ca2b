#include "LogBlocks.h"

#include "ExchangeLog.h"

namespace kitnet {

void LogBetweenRules(const TServerContext& context, const std::string& rule,
                     const std::string& text) {
  if (!context.AddLogLine) return;
  if (context.ExchangeLog) {
    if (context.ExchangeLog->AddBetweenRules(rule, text)) return;
  } else {
    std::string block;
    if (JoinBetweenRules(block, rule, text)) {
      context.AddLogLine(block);
      return;
    }
  }
  // A long text keeps a hand-over of its own, so that shortening it for the log can
  // never take the closing rule with it.
  context.AddLogLine(rule);
  context.AddLogLine(text);
  context.AddLogLine(rule);
}

}  // namespace kitnet
