#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "ControlValues.h"

class TPaymentTerminal;

// AddLogLine: appends one text to the log as a whole (it may hold line breaks).
using TLogSink = std::function<void(const std::string& text)>;
// Told once an exchange's reply is logged: the time from the complete request to then.
using TExchangeSink = std::function<void(std::chrono::nanoseconds took)>;

// What HandleRequest needs from the program; the listeners fill one per request
// or per connection.
struct TServerContext {
  std::filesystem::path ProgramFolder;      // response files live here
  const TValuesSnapshot* Tabs = nullptr;    // the reply-setting tabs' values
  TLogSink AddLogLine;
  TExchangeSink ExchangeAnswered;
  TPaymentTerminal* Terminal = nullptr;
  const std::atomic<bool>* Stopping = nullptr;  // set when the listener stops: waits end early
};

// Answers one request text. Refused messages get the failure reply; a text that is
// not XML and a missing or malformed fixed response file throw (EProtocolError).
std::string HandleRequest(const std::string& text, TServerContext& context);
