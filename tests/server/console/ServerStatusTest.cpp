/*
 * Tests the console's status text, duration format and start checks. FormatServerStatus produces a
 * first line of listeners joined by a separator, followed by a second line of connection and
 * exchange counts, terminal activity and any rules summary. The start checks must report a busy
 * port or a missing file as an EProtocolError with a readable message, and must leave the port
 * free afterward. DescribeCertificateFiles labels each certificate file by whether it exists at
 * the moment of the call.
 */
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "ErrorMessage.h"
#include "ProtocolError.h"
#include "ServerStatus.h"
#include "StartChecks.h"
#include "TempDir.h"

namespace {

TEST(ServerStatus, TellsListenersCountsAndTheTerminal) {
  // UTC makes PayingUntil print as 09:50:07 no matter where the test runs.
  setenv("TZ", "UTC", 1);
  tzset();
  using TActivity = TServerStatus::TTerminalActivity;
  TServerStatus status;
  status.Listeners = {{.Name = "TCP", .Active = true, .Port = 6771},
                      {.Name = "HTTP", .Active = false},
                      {.Name = "HTTPS", .Active = true, .Port = 6782}};
  struct TCase {
    const char* Name;
    std::size_t Open;
    std::uint64_t Answered;
    TActivity Terminal;
    std::string SecondLine;
    // An empty Rules string adds nothing, and a non-empty one is appended after another separator.
    std::string Rules = "";
  };
  const std::vector<TCase> cases = {
      {.Name = "idle",
       .Open = 0,
       .Answered = 0,
       .Terminal = TActivity::Idle,
       .SecondLine = "0 connections open \xC2\xB7 0 exchanges answered \xC2\xB7 terminal idle"},
      {.Name = "one",
       .Open = 1,
       .Answered = 1,
       .Terminal = TActivity::Settling,
       .SecondLine = "1 connection open \xC2\xB7 1 exchange answered \xC2\xB7 terminal settling"},
      {.Name = "paying",
       .Open = 3,
       .Answered = 120,
       .Terminal = TActivity::Paying,
       .SecondLine = "3 connections open \xC2\xB7 120 exchanges answered \xC2\xB7 terminal paying "
                     "until 09:50:07"},
      {.Name = "rules file in use",
       .Open = 0,
       .Answered = 2,
       .Terminal = TActivity::Idle,
       .SecondLine = "0 connections open \xC2\xB7 2 exchanges answered \xC2\xB7 terminal idle "
                     "\xC2\xB7 rules.xml: 4 rules",
       .Rules = "rules.xml: 4 rules"},
  };
  // 2007-09-17T09:50:07 UTC
  status.PayingUntil = std::chrono::system_clock::from_time_t(1190022607);
  for (const TCase& c : cases) {
    status.OpenConnections = c.Open;
    status.Answered = c.Answered;
    status.Terminal = c.Terminal;
    status.Rules = c.Rules;
    // An active listener shows its port and an inactive one shows "stopped". A count of 1 takes
    // the singular noun, and only the paying state adds "until" with the time.
    EXPECT_EQ(FormatServerStatus(status),
              "TCP on port 6771 \xC2\xB7 HTTP stopped \xC2\xB7 HTTPS on port 6782\n" + c.SecondLine)
        << c.Name;
  }
}

TEST(ServerStatus, TheControlPortShowsOnlyWhileOn) {
  TServerStatus status;
  status.Listeners = {{.Name = "TCP", .Active = true, .Port = 6771}};
  const std::pair<int, std::string> cases[] = {
      {0, "TCP on port 6771\n"},
      {6791, "TCP on port 6771 \xC2\xB7 control on port 6791\n"},
  };
  for (const auto& [port, firstLine] : cases) {
    // A control port of 0 leaves the control part out of the first line.
    status.ControlPort = port;
    const std::string text = FormatServerStatus(status);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), firstLine) << port;
  }
}

TEST(ServerStatus, DurationsReadInMilliseconds) {
  using namespace std::chrono_literals;
  // Microseconds are shown in milliseconds with at least one decimal: 1800us gives 1.8, 250us
  // gives 0.25, and 10003ms gives 10003.0.
  EXPECT_EQ(FormatDuration(1800us), "took 1.8 ms");
  EXPECT_EQ(FormatDuration(250us), "took 0.25 ms");
  EXPECT_EQ(FormatDuration(10003ms), "took 10003.0 ms");
}

TEST(StartChecks, ABusyPortAndAMissingFileAreFoundBeforeTheStart) {
  namespace asio = boost::asio;
  asio::io_context io;
  // Binding to port 0 lets the system pick a free port, which the acceptor then holds busy.
  asio::ip::tcp::acceptor blocker(io, asio::ip::tcp::endpoint(asio::ip::tcp::v4(), 0));
  const int busy = blocker.local_endpoint().port();
  EXPECT_EQ(ErrorMessageOf<EProtocolError>([&] { CheckPortFree(busy); }),
            "Port " + std::to_string(busy) + " is already in use.");
  blocker.close();
  EXPECT_NO_THROW(CheckPortFree(busy));
  // The second call passes only if the first check released the port it probed.
  EXPECT_NO_THROW(CheckPortFree(busy));  // the check itself leaves the port free

  TTempDir folder;
  const auto file = folder.Path() / "server.cer";
  EXPECT_EQ(ErrorMessageOf<EProtocolError>([&] { CheckFilePresent(file, "certificate"); }),
            "The certificate file \"" + file.string() + "\" was not found.");
  // Any content makes the file present, and its contents are not read.
  std::ofstream(file) << "x";
  EXPECT_NO_THROW(CheckFilePresent(file, "certificate"));
}

// F1 tells what is there: a certificate not yet created is not "in use".
TEST(StartChecks, CertificateFilesAreDescribedAsTheyAreNow) {
  TTempDir folder;
  const TCertificateFiles files{.Certificate = folder.Path() / "server.cer",
                                .Key = folder.Path() / "server.key"};
  const std::string absent = "HTTPS certificate: " + files.Certificate.string() +
                             "  (absent)\nHTTPS private key: " + files.Key.string() +
                             "  (absent)\n";
  // Neither file exists yet, so both are labelled absent.
  EXPECT_EQ(DescribeCertificateFiles(files), absent);
  std::ofstream(files.Certificate) << "x";
  std::ofstream(files.Key) << "x";
  const std::string present = "HTTPS certificate: " + files.Certificate.string() +
                              "  (in use)\nHTTPS private key: " + files.Key.string() +
                              "  (in use)\n";
  EXPECT_EQ(DescribeCertificateFiles(files), present);
}

}  // namespace
