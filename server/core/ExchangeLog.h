#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "LogSink.h"

struct TServerContext;

// A text longer than this is handed to the log on its own: the log shortens each
// text it is given at its door, and must never take a neighbour's lines with it.
constexpr std::size_t kLongestJoinedLogText = 64 * 1024;

// Appends text to joined so that the log makes the same lines of the whole as of
// the two apart: with a line break between them unless joined ends with one. False,
// and joined as it was, when no join can do that (an empty text is one empty line; an
// LF first after a CR last would make one break of two) or the whole would be longer
// than kLongestJoinedLogText.
bool JoinLogText(std::string& joined, std::string_view text);

// JoinLogText of rule, text and rule in turn: all three, or none and joined as it was.
bool JoinBetweenRules(std::string& joined, std::string_view rule, std::string_view text);

// The texts one exchange logs (the request block, what answering it logs, the reply
// block) handed to the program's log as one text when the exchange is answered. A
// busy window pays for every text handed over, far more than for its bytes, so one
// exchange costs one hand-over instead of three or more. The lines are the same, in
// the same order, as from separate texts. Before the handler waits (a rule's delay,
// a payment), what was joined goes out, so the log shows the request while it waits.
class TExchangeLog {
 public:
  // Takes the context's AddLogLine over until destroyed; nothing when it has none.
  explicit TExchangeLog(TServerContext& context);
  // The same, joining in buffer, which a connection keeps from exchange to exchange so
  // that joining costs no allocation once it has grown.
  TExchangeLog(TServerContext& context, std::string& buffer);
  // Hands over what was joined and gives the context its AddLogLine back.
  ~TExchangeLog();
  TExchangeLog(const TExchangeLog&) = delete;
  TExchangeLog& operator=(const TExchangeLog&) = delete;

  // Hands over what was joined so far.
  void Flush();
  // Joins text between two rule lines as JoinBetweenRules does, without putting the
  // three together elsewhere first; false, with nothing joined, when the three do not
  // fit in one text even alone.
  bool AddBetweenRules(std::string_view rule, std::string_view text);

 private:
  void Add(const std::string& text);

  TServerContext& fContext;
  TLogSink fSink;  // the program's
  std::string fOwnJoined;
  std::string& fJoined;
};

// Flush of the context's exchange log, if one is taking its texts.
void FlushExchangeLog(const TServerContext& context);
