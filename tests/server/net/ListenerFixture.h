#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Listeners.h"
#include "LogQueue.h"
#include "ClientPeers.h"
#include "WaitUntil.h"
#include "ProtocolError.h"
#include "TempDir.h"

// A listener context whose log goes to a queue, as in the window, and a stand-in
// handler whose replies show what it was given.
class TListenerFixture : public ::testing::Test {
 protected:
  TServerContext MakeContext() {
    TServerContext context;
    context.ProgramFolder = fFolder.Path();
    context.AddLogLine = [this](const std::string& text) { fLog.AddLogLine(text); };
    return context;
  }

  // "fail" throws, "hold" waits until released or stopping, "stubborn" only until
  // released; anything else is echoed.
  TRequestHandler StandInHandler() {
    return [this](const std::string& text, TServerContext& context) -> std::string {
      ++fHandled;
      if (text == "fail") throw EProtocolError("cannot answer this");
      if (text == "hold" || text == "stubborn") {
        const bool watchStop = text == "hold";
        fHolding = true;
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!fRelease && !(watchStop && context.Stopping && context.Stopping->load()) &&
               std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(5ms);
        fHolding = false;
      }
      return "reply:" + text;
    };
  }

  // Every line logged so far, in order.
  const std::vector<std::string>& LogLines() {
    TLogQueue::TBatch batch = fLog.Drain();
    for (std::string& line : batch.Lines) fSeen.push_back(std::move(line));
    return fSeen;
  }

  // Waits until the log holds the line count times; false when it does not in time.
  bool WaitForLine(const std::string& line, std::size_t count = 1,
                   std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto& lines = LogLines();
      if (static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line)) >= count)
        return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
  }

  TTempDir fFolder;
  TLogQueue fLog{1000000};
  std::vector<std::string> fSeen;
  std::atomic<int> fHandled{0};
  std::atomic<bool> fHolding{false};
  std::atomic<bool> fRelease{false};
};
