#include "ExchangeLog.h"

#include <utility>

#include "RequestHandler.h"

TExchangeLog::TExchangeLog(TServerContext& context) : TExchangeLog(context, fOwnJoined) {}

TExchangeLog::TExchangeLog(TServerContext& context, std::string& buffer)
    : fContext(context), fJoined(buffer) {
  fJoined.clear();
  if (!context.AddLogLine) return;
  fSink = std::move(context.AddLogLine);
  context.AddLogLine = [this](const std::string& text) { Add(text); };
  context.ExchangeLog = this;
}

TExchangeLog::~TExchangeLog() {
  if (!fSink) return;
  try {
    Flush();
  } catch (...) {
    // Out of memory while the connection ends: the joined lines are lost, not the program.
  }
  fContext.AddLogLine = std::move(fSink);
  fContext.ExchangeLog = nullptr;
}

void TExchangeLog::Flush() {
  if (fJoined.empty()) return;
  fSink(fJoined);
  fJoined.clear();
}

bool TExchangeLog::AddBetweenRules(std::string_view rule, std::string_view text) {
  if (JoinBetweenRules(fJoined, rule, text)) return true;
  if (fJoined.empty()) return false;
  // As a joined block would: what was joined goes first, and the block starts anew.
  std::string held = std::move(fJoined);
  fJoined.clear();
  if (!JoinBetweenRules(fJoined, rule, text)) {
    fJoined = std::move(held);
    return false;
  }
  fSink(held);
  return true;
}

void TExchangeLog::Add(const std::string& text) {
  if (JoinLogText(fJoined, text)) return;
  Flush();
  // Alone it may still not join: an empty or a long text goes as it is.
  if (!JoinLogText(fJoined, text)) fSink(text);
}

bool JoinLogText(std::string& joined, std::string_view text) {
  if (text.empty() || joined.size() + text.size() + 2 > kLongestJoinedLogText) return false;
  if (joined.empty()) {
    joined = text;
    return true;
  }
  const char last = joined.back();
  if (last == '\r' && text.front() == '\n') return false;
  if (last != '\n' && last != '\r') joined += "\r\n";
  joined += text;
  return true;
}

bool JoinBetweenRules(std::string& joined, std::string_view rule, std::string_view text) {
  const std::size_t mark = joined.size();
  if (JoinLogText(joined, rule) && JoinLogText(joined, text) && JoinLogText(joined, rule))
    return true;
  joined.resize(mark);
  return false;
}

void FlushExchangeLog(const TServerContext& context) {
  if (context.ExchangeLog) context.ExchangeLog->Flush();
}
