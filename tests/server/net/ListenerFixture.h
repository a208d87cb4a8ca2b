#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Listeners.h"
#include "ClientPeers.h"
#include "LogBook.h"
#include "ProtocolError.h"
#include "TempDir.h"
#include "TestCertificate.h"
#include "WaitUntil.h"

// A listener context whose log goes to the log book the window and interface-serve
// use, and a stand-in handler whose replies show what it was given.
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

  // cert written as the program folder's "server.cer" and "server.key", for Start.
  TTlsFiles WriteTlsFiles(const TTestCertificate& cert) {
    TTlsFiles tls;
    tls.CertificateFile = fFolder.Path() / "server.cer";
    tls.KeyFile = fFolder.Path() / "server.key";
    std::ofstream(tls.CertificateFile) << cert.CertificatePem;
    std::ofstream(tls.KeyFile) << cert.KeyPem;
    return tls;
  }

  // Every line logged so far, in order (since a test last cleared fSeen).
  const std::vector<std::string>& LogLines() {
    fLog.Take();
    // The book is large enough to hold every line a test logs; serials tell which are new.
    for (fNextSerial = std::max(fNextSerial, fLog.FirstSerial());
         fNextSerial < fLog.FirstSerial() + fLog.LineCount(); ++fNextSerial)
      fSeen.emplace_back(fLog.Line(fNextSerial - fLog.FirstSerial()));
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
  TLogBook fLog{TLogBook::TLimits{.Lines = 1000000, .Bytes = std::size_t{256} << 20}};
  std::vector<std::string> fSeen;
  std::size_t fNextSerial = 0;  // of the first line not yet in fSeen
  std::atomic<int> fHandled{0};
  std::atomic<bool> fHolding{false};
  std::atomic<bool> fRelease{false};
};
