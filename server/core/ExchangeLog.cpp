#include "ExchangeLog.h"

#include <utility>

#include "RequestHandler.h"

TExchangeLog::TExchangeLog(TServerContext& context) : fContext(context) {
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

void TExchangeLog::Add(const std::string& text) {
  // Joined with a line break unless the text before ends with one. Left alone: an
  // empty text (one empty line, which a join would lose), a text that starts with
  // LF after one that ends with CR (the two would make one break), and a long one.
  const bool breakBefore =
      !fJoined.empty() && fJoined.back() != '\n' && fJoined.back() != '\r';
  const bool joinable =
      !text.empty() && !(text.front() == '\n' && !fJoined.empty() && fJoined.back() == '\r') &&
      fJoined.size() + text.size() + 2 <= kLongestJoinedLogText;
  if (!joinable) {
    Flush();
    if (text.empty() || text.size() > kLongestJoinedLogText) {
      fSink(text);
      return;
    }
  }
  if (breakBefore && joinable) fJoined += "\r\n";
  fJoined += text;
}

void FlushExchangeLog(const TServerContext& context) {
  if (context.ExchangeLog) context.ExchangeLog->Flush();
}
