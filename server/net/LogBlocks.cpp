#include "LogBlocks.h"

#include "ExchangeLog.h"

namespace kitnet {

void LogBetweenRules(const TServerContext& context, const std::string& rule,
                     const std::string& text) {
  if (!context.AddLogLine) return;
  // A long text keeps a hand-over of its own, so that shortening it for the log
  // can never take the closing rule with it.
  if (text.size() > kLongestJoinedLogText) {
    context.AddLogLine(rule);
    context.AddLogLine(text);
    context.AddLogLine(rule);
    return;
  }
  std::string block;
  block.reserve(2 * rule.size() + text.size() + 4);
  block += rule;
  block += "\r\n";
  block += text;
  // A closing break of the text ends its last line already; another would add an
  // empty one.
  if (text.empty() || (text.back() != '\n' && text.back() != '\r')) block += "\r\n";
  block += rule;
  context.AddLogLine(block);
}

}  // namespace kitnet
