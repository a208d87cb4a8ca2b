/*
 * Runs the built interface-serve and interface-send programs as child processes in a fresh folder
 * per test and judges them by exit code, standard error text, output, JUnit report, JSON or text
 * log and byte dump. The TPipeline fixture fills the folder with reply files and a new
 * certificate, starts a server, learns its ports from its first standard error line, and sends
 * with bounded waits. Small Asio peers built in the tests stand in for servers that stay silent,
 * drip bytes or answer with broken text. ParseJsonLine reads back the server's one-object-per-line
 * log.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "ChildProcess.h"
#include "FrameReceiver.h"
#include "ScopedVariable.h"
#include "TempDir.h"
#include "TestCertificate.h"
#include "TextPattern.h"
#include "Utf8Text.h"
#include "WellFormedXml.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Paths to the two programs and to the kit's data folders, fixed at build time through compile
// definitions.
const std::string kServe = KIT_INTERFACE_SERVE;
const std::string kSend = KIT_INTERFACE_SEND;
const std::filesystem::path kResponses = KIT_RESPONSES_DIR;
const std::filesystem::path kSamples = KIT_SAMPLES_DIR;
// One bound for every child wait and log poll: long enough for a loaded machine, while a hung
// child still ends the test.
constexpr auto kWait = 20s;
// The card value that the composed GetCard reply must carry, both as an --expect and in the
// printed output.
constexpr const char* kCard = "0009000000000000004D00000000B46B41FE";

// Binary mode keeps bytes such as "\r\n" exactly as the test wrote them.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that does not exist yet reads as an empty string, so WaitForLog can poll before the
// server has created its log.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each request's userdata is "u-" plus its name. The server's replies carry it back, which lets a
// test tell whose reply is whose, in output and in the log.
std::string Request(const std::string& name, const std::string& parameters = "<pos>1</pos>") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><package><header><name>" + name +
         "</name><version>1.0</version></header><parameters>" + parameters +
         "</parameters><userdata>u-" + name + "</userdata></package>";
}

// One line of the JSON log, a flat object, its values as text: strings decoded,
// numbers and null as written. Enough for what interface-serve writes.
std::map<std::string, std::string> ParseJsonLine(const std::string& line) {
  // i is the single cursor shared by every lambda below. Each one moves it past what it has read.
  std::map<std::string, std::string> fields;
  std::size_t i = 0;
  // Throws with the whole line attached, so a log line this parser cannot read fails the test and
  // shows the line.
  auto fail = [&](const char* why) { throw std::runtime_error(std::string(why) + " in " + line); };
  auto expect = [&](char ch) {
    if (i >= line.size() || line[i] != ch) fail("unexpected character");
    ++i;
  };
  auto readString = [&] {
    expect('"');
    std::string text;
    while (i < line.size() && line[i] != '"') {
      if (line[i] != '\\') {
        text += line[i++];
        continue;
      }
      const char escaped = line.at(i + 1);
      i += 2;
      switch (escaped) {
        case 'n':
          text += '\n';
          break;
        case 'r':
          text += '\r';
          break;
        case 't':
          text += '\t';
          break;
        case 'u': {
          const unsigned code = std::stoul(line.substr(i, 4), nullptr, 16);
          i += 4;
          if (code >= 0x80) fail("only control characters are escaped");
          text += static_cast<char>(code);
          break;
        }
        default:
          text += escaped;
      }
    }
    expect('"');
    return text;
  };
  // A comma is required before every key except the first, so "{}" gives an empty map.
  expect('{');
  while (i < line.size() && line[i] != '}') {
    if (!fields.empty()) expect(',');
    const std::string key = readString();
    expect(':');
    // The value's first character decides how it is read: a string, a list of strings, or a bare
    // value such as a number, true or null.
    if (line.at(i) == '"') {
      fields[key] = readString();
    } else if (line.at(i) == '[') {
      // A list of strings, its items one per line.
      ++i;
      std::string items;
      while (line.at(i) != ']') {
        // A comma separates items but must not open the list. For ["a","b"] the field becomes
        // "a\nb\n", and for [] it becomes an empty string.
        if (!items.empty() || line.at(i) == ',') expect(',');
        items += readString() + "\n";
      }
      ++i;
      fields[key] = items;
    } else {
      // A bare value runs up to the next comma or closing brace and is kept as written, so JSON
      // null arrives as the text "null". Nested objects are not read.
      const std::size_t end = line.find_first_of(",}", i);
      if (end == std::string::npos) fail("no end of value");
      fields[key] = line.substr(i, end - i);
      i = end;
    }
  }
  expect('}');
  // Anything after the closing brace is treated as a malformed line.
  if (i != line.size()) fail("text after the object");
  return fields;
}

std::vector<std::map<std::string, std::string>> ReadJsonLog(const std::filesystem::path& file) {
  std::vector<std::map<std::string, std::string>> events;
  std::istringstream lines(ReadFile(file));
  // One event per line, in the order the server wrote them.
  for (std::string line; std::getline(lines, line);) events.push_back(ParseJsonLine(line));
  return events;
}

// A port that nothing listens on at the moment.
int FindFreePort() {
  // Port 0 lets the system pick a port. The acceptor closes when the function returns, leaving
  // that port with no listener.
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

class TPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"ExternalPaymentEFTPOS.Result.OK.xml", "ExternalPaymentEFTPOS.Result.Canceled.xml",
          "ExternalPaymentEFTPOSCancel.Result.xml"})
      std::filesystem::copy_file(kResponses / name, fDir.Path() / name);
    const TTestCertificate certificate = MakeTestCertificate({"127.0.0.1", "localhost"});
    WriteFile(fDir.Path() / "server.cer", certificate.CertificatePem);
    WriteFile(fDir.Path() / "server.key", certificate.KeyPem);
    WriteFile(fDir.Path() / "trusted.pem", certificate.CertificatePem);
  }

  // Starts interface-serve in the test's folder and reads its ports from the readiness line.
  void StartServer(std::vector<std::string> arguments) {
    // --dir comes last, so each server reads its files from the test's folder.
    arguments.insert(arguments.end(), {"--dir", fDir.Path().string()});
    fServer = std::make_unique<TChildProcess>(kServe, arguments);
    // The first standard error line is the readiness line. Reading it before any Send ensures the
    // listeners are bound.
    const std::optional<std::string> ready = fServer->ReadErrorLine(kWait);
    ASSERT_TRUE(ready.has_value()) << fServer->Errors();
    // rfind with position 0 is a starts-with test.
    ASSERT_EQ(ready->rfind("listening", 0), 0u) << *ready;
    // A line such as "listening tcp=40123 http=40124" gives fPorts {tcp: 40123, http: 40124}.
    // Group 1 is the kind and group 2 the port.
    for (const auto& port : SearchAll(*ready, "(tcp|http|https)=([0-9]+)"))
      fPorts[port[1]] = std::stoi(port[2]);
  }

  std::string Url(const std::string& kind) {
    const std::string scheme = kind == "tcp" ? "tcp" : kind;
    // Framed TCP URLs end at the port, while HTTP and HTTPS URLs end in "/". fPorts.at throws for
    // a kind the server was not started with.
    return scheme + "://127.0.0.1:" + std::to_string(fPorts.at(kind)) + (kind == "tcp" ? "" : "/");
  }

  TRunResult Send(std::vector<std::string> arguments, const std::string& input = "") {
    // Runs interface-send to its end within kWait. input becomes its standard input, which is read
    // for the "-" argument.
    return RunProgram(kSend, arguments, input, kWait);
  }

  std::filesystem::path File(const std::string& name, const std::string& text) {
    WriteFile(fDir.Path() / name, text);
    return fDir.Path() / name;
  }

  // Waits, bounded, until the server's log file holds text.
  bool WaitForLog(const std::filesystem::path& log, const std::string& text) {
    // The server writes its log on its own schedule, so a reader may see only part of it right
    // after a sender exits. Polling every 20 ms until the text appears avoids that.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ReadFile(log).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Dropping the child ends a server that still runs before the folder it uses is removed.
  void TearDown() override { fServer.reset(); }

  // Declared before fServer: members are destroyed in reverse order, so the server is gone before
  // the temporary folder is deleted.
  TTempDir fDir;
  std::unique_ptr<TChildProcess> fServer;
  std::map<std::string, int> fPorts;
};

// ErrorText is searched for in standard error. An empty text is found in any output, so such a
// case checks only the exit code.
struct TExitCase {
  const char* Name;
  std::vector<std::string> Arguments;
  int ExpectCode;
  const char* ErrorText;
};

// Extra holds options appended after the URL.
struct TTransportCase {
  const char* Name;
  const char* Kind;
  std::vector<std::string> Extra;
};

TEST_F(TPipeline, ComposedRequestIsAnsweredOverEveryTransport) {
  StartServer({"--tcp", "0", "--http", "0", "--https", "0"});
  const std::string trusted = (fDir.Path() / "trusted.pem").string();
  // Three transports, plus HTTPS with "--row remote". Each trusts the server's certificate through
  // --cafile.
  const std::vector<TTransportCase> cases = {
      {.Name = "framed TCP", .Kind = "tcp", .Extra = {}},
      {.Name = "HTTP", .Kind = "http", .Extra = {}},
      {.Name = "HTTPS", .Kind = "https", .Extra = {"--cafile", trusted}},
      {.Name = "HTTPS, remote row",
       .Kind = "https",
       .Extra = {"--cafile", trusted, "--row", "remote"}},
  };
  for (const TTransportCase& test : cases) {
    // Composes GetCard with its userdata field set to "pipe" and expects result 0, the known card
    // and that userdata in the reply.
    std::vector<std::string> arguments = {
        "--compose",       "GetCard",
        "--set",           "Edit_UserData=pipe",
        "--expect-result", "0",
        "--expect",        std::string("/package/parameters/card=") + kCard,
        "--expect",        "/package/userdata=pipe",
        Url(test.Kind)};
    // The extra options follow the URL, so the sender must take options in that place too.
    arguments.insert(arguments.end(), test.Extra.begin(), test.Extra.end());
    const TRunResult result = Send(arguments);
    EXPECT_EQ(result.ExitCode, 0) << test.Name << "\n" << result.Errors;
    // Re-indented: two blanks per level.
    EXPECT_NE(result.Output.find(std::string("    <card>") + kCard + "</card>"), std::string::npos)
        << test.Name << "\n"
        << result.Output;
  }
}

TEST_F(TPipeline, ConversationGoesOverOneTcpConnectionInOrderAndIsLoggedAsJson) {
  const std::filesystem::path log = fDir.Path() / "log.jsonl";
  StartServer({"--tcp", "0", "--log", log.string(), "--log-format", "jsonl"});
  const std::filesystem::path junit = fDir.Path() / "report.xml";
  // Three requests on one command line: two files, then "-", which reads GetCard from standard
  // input.
  const TRunResult result = Send(
      {"--junit", junit.string(), "--expect-result", "0", Url("tcp"),
       File("1.xml", Request("Barcode")).string(), File("2.xml", Request("Foo")).string(), "-"},
      Request("GetCard"));
  // Foo is answered with 87 against --expect-result 0, so the run ends with 3 after all three
  // exchanges. The message quotes both values.
  EXPECT_EQ(result.ExitCode, 3) << result.Errors;
  EXPECT_NE(result.Errors.find("\"87\", expected \"0\""), std::string::npos) << result.Errors;
  // A missing reply gives npos, the largest value. So the ASSERT on third, together with the two
  // EXPECT_LT checks, fails if any reply is missing or out of order.
  const std::size_t first = result.Output.find("u-Barcode");
  const std::size_t second = result.Output.find("u-Foo");
  const std::size_t third = result.Output.find("u-GetCard");
  ASSERT_NE(third, std::string::npos) << result.Output;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);

  pugi::xml_document report;
  ASSERT_TRUE(report.load_file(junit.c_str()));
  pugi::xml_node suite = report.child("testsuites").child("testsuite");
  // The same name on every run, whatever port the server took.
  EXPECT_STREQ(suite.attribute("name").value(), "interface-send.tcp");
  // One test case per request. Only Foo failed, and the failing case is named by its request
  // file's path.
  EXPECT_EQ(suite.attribute("tests").as_int(), 3);
  EXPECT_EQ(suite.attribute("failures").as_int(), 1);
  std::vector<std::string> failed;
  for (pugi::xml_node test : suite.children("testcase"))
    if (test.child("failure")) failed.push_back(test.attribute("name").value());
  EXPECT_EQ(failed, std::vector<std::string>{(fDir.Path() / "2.xml").string()});

  // The events are written as they happen; the last one follows the client's close.
  ASSERT_TRUE(WaitForLog(log, "\"reason\":\"closed by peer\""));
  // Every event must share the first event's connection, listener, port and peer. That is what
  // shows all three requests went over one connection.
  const auto events = ReadJsonLog(log);
  std::vector<std::string> kinds;
  std::map<std::string, std::string> results;
  for (const auto& event : events) {
    kinds.push_back(event.at("event"));
    EXPECT_EQ(event.at("connection"), events.front().at("connection"));
    EXPECT_EQ(event.at("listener"), "tcp");
    EXPECT_EQ(event.at("port"), std::to_string(fPorts.at("tcp")));
    EXPECT_EQ(event.at("peer"), "127.0.0.1");
    // Times are UTC with milliseconds, as in 2024-01-31T12:00:00.123Z.
    EXPECT_TRUE(MatchesWhole(event.at("time"), R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"));
    // Only exchange events carry message_name, result, request, reply and duration_us.
    if (event.at("event") != "exchange") continue;
    results[event.at("message_name")] = event.at("result");
    EXPECT_NE(event.at("reply").find("<userdata>u-" + event.at("message_name")), std::string::npos);
    EXPECT_NE(event.at("request").find("<name>" + event.at("message_name") + "</name>"),
              std::string::npos);
    EXPECT_GE(std::stol(event.at("duration_us")), 0);
  }
  // The exact kinds show one connection opening, three exchanges in order, and the close.
  EXPECT_EQ(kinds, (std::vector<std::string>{"connect", "exchange", "exchange", "exchange",
                                             "disconnect"}));
  EXPECT_EQ(events.back().at("reason"), "closed by peer");
  EXPECT_EQ(results, (std::map<std::string, std::string>{
                         {"Barcode", "0"}, {"Foo", "87"}, {"GetCard", "0"}}));
}

TEST_F(TPipeline, TextLogHoldsTheWindowsLinesBehindTheirTimes) {
  const std::filesystem::path log = fDir.Path() / "log.txt";
  // Text log over HTTP. The request body has a CRLF between its two tags.
  StartServer({"--http", "0", "--log", log.string()});
  ASSERT_EQ(Send({Url("http"), File("1.xml", "<package>\r\n</package>").string()}).ExitCode, 0);
  // "==========" ends an entry, so once it appears the whole exchange has been written.
  ASSERT_TRUE(WaitForLog(log, "=========="));
  std::istringstream text(ReadFile(log));
  std::vector<std::string> lines;
  const std::string stamped(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z) (.*))");
  // Every log line must start with a UTC time and a blank; match group 2 keeps what follows.
  for (std::string line; std::getline(text, line);) {
    const auto match = MatchWhole(line, stamped);
    ASSERT_TRUE(match) << line;
    lines.push_back((*match)[2]);
  }
  ASSERT_GE(lines.size(), 6u);
  // Each line of the CRLF request comes out as its own stamped line: "<package>" and "</package>"
  // with no "\r", between dashed rules, after the peer and "Command".
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
            (std::vector<std::string>{"127.0.0.1 Command", "----------", "<package>", "</package>",
                                      "----------"}));
  EXPECT_EQ(lines[5], "==========");
}

TEST_F(TPipeline, PaymentIsCanceledFromASecondSender) {
  const std::filesystem::path log = fDir.Path() / "log.txt";
  // Long enough that the cancel always comes first, short enough to end anyway.
  StartServer({"--tcp", "0", "--log", log.string(), "--values",
               File("values.ini", "; short payments\n[Form1]\nEdit20 = 15000\n").string()});
  // TChildProcess, unlike Send, does not wait for the child to end, so the payment stays in flight
  // while the cancel is sent.
  TChildProcess payment(kSend, {Url("tcp"), (kSamples / "ExternalPaymentEFTPOS.xml").string()});
  // The cancel goes out only once the server has logged the payment request; otherwise it could
  // reach the server first.
  ASSERT_TRUE(WaitForLog(log, "<name>ExternalPaymentEFTPOS</name>"));
  const TRunResult cancel = Send({"--expect-result", "0", Url("tcp"),
                                  (kSamples / "ExternalPaymentEFTPOSCancel.xml").string()});
  EXPECT_EQ(cancel.ExitCode, 0) << cancel.Errors;
  // The waiting payment ends with exit code 0, and its reply says canceled.
  ASSERT_EQ(payment.Wait(kWait), 0) << payment.Errors();
  EXPECT_NE(payment.Output().find("<status>canceled</status>"), std::string::npos)
      << payment.Output();
}

TEST_F(TPipeline, SigtermOrSigintDuringAPaymentWaitStopsTheServerCleanly) {
  // One round per signal. Each round starts its own server, and StartServer replaces the one the
  // previous round stopped.
  for (int signal : {SIGTERM, SIGINT}) {
    // A separate log per signal keeps WaitForLog from finding the earlier round's text.
    const std::filesystem::path log = fDir.Path() / ("log" + std::to_string(signal) + ".txt");
    StartServer({"--tcp", "0", "--log", log.string(), "--values",
                 File("values.ini", "[Form1]\nEdit20=600000\n").string()});
    TChildProcess payment(kSend, {Url("tcp"), (kSamples / "ExternalPaymentEFTPOS.xml").string()});
    ASSERT_TRUE(WaitForLog(log, "<name>ExternalPaymentEFTPOS</name>"));
    const auto signalled = std::chrono::steady_clock::now();
    fServer->Signal(signal);
    // Either signal must make the server exit with 0 within kWait, despite the open payment.
    EXPECT_EQ(fServer->Wait(kWait), 0) << fServer->Errors();
    // The goal is two seconds; recorded for the report rather than asserted.
    RecordProperty("stop_ms_" + std::to_string(signal),
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - signalled)
                                        .count()));
    // The waiting sender loses its connection: a transport error.
    EXPECT_EQ(payment.Wait(kWait), 2) << payment.Errors();
  }
}

TEST_F(TPipeline, SenderExitCodesTellWhatWentWrong) {
  // The cases below read as a key: 0 all well, 1 bad command line or input file, 2 transport or
  // deadline, 3 an expectation that failed, 4 a reply that is not XML.
  StartServer({"--tcp", "0", "--https", "0"});
  // A peer whose reply is no XML at all.
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  // Accepts a single connection, reads one frame up to ETX and answers with a frame that is not
  // XML. Errors are ignored, so a peer that never gets a connection just returns.
  std::thread peer([&] {
    boost::system::error_code ec;
    tcp::socket socket(io);
    acceptor.accept(socket, ec);
    if (ec) return;
    std::string request;
    asio::read_until(socket, asio::dynamic_buffer(request), kEtx, ec);
    asio::write(socket, asio::buffer(EncodeFrame("hello <")), ec);
  });
  const std::string notXml = "tcp://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  // Connections wait in its backlog, never answered.
  tcp::acceptor silent(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const std::string silentUrl = "tcp://127.0.0.1:" + std::to_string(silent.local_endpoint().port());
  const std::string request = File("r.xml", Request("Barcode")).string();
  const std::vector<TExitCase> cases = {
      {.Name = "all well",
       .Arguments = {"--expect-result", "0", Url("tcp"), request},
       .ExpectCode = 0,
       .ErrorText = ""},
      {.Name = "unknown option",
       .Arguments = {"--bogus", Url("tcp")},
       .ExpectCode = 1,
       .ErrorText = "--bogus"},
      {.Name = "no URL", .Arguments = {}, .ExpectCode = 1, .ErrorText = "URL"},
      {.Name = "missing file",
       .Arguments = {Url("tcp"), "missing.xml"},
       .ExpectCode = 1,
       .ErrorText = "missing.xml: "},
      {.Name = "bad row",
       .Arguments = {"--row", "ftp", Url("https")},
       .ExpectCode = 1,
       .ErrorText = "--row"},
      {.Name = "unknown field",
       .Arguments = {"--compose", "Bill", "--set", "Edit999=1", Url("tcp")},
       .ExpectCode = 1,
       .ErrorText = "--set: No control named Edit999"},
      {.Name = "unknown message",
       .Arguments = {"--compose", "Nope", Url("tcp")},
       .ExpectCode = 1,
       .ErrorText = "Nope"},
      {.Name = "bad expectation",
       .Arguments = {"--expect", "result=0", Url("tcp"), request},
       .ExpectCode = 1,
       .ErrorText = "--expect: \"result\" is not an absolute element path"},
      {.Name = "connection refused",
       .Arguments = {"tcp://127.0.0.1:" + std::to_string(FindFreePort()), request},
       .ExpectCode = 2,
       .ErrorText = "r.xml"},
      {.Name = "deadline",
       .Arguments = {"--timeout", "100", silentUrl, request},
       .ExpectCode = 2,
       .ErrorText = "No complete reply within the --timeout of 100 ms"},
      {.Name = "result code not an integer",
       .Arguments = {"--expect-result", "abc", Url("tcp"), request},
       .ExpectCode = 1,
       .ErrorText = "--expect-result: \"abc\" is not an integer"},
      {.Name = "field set without a composed request",
       .Arguments = {"--set", "Edit9=3", Url("tcp"), request},
       .ExpectCode = 1,
       .ErrorText = "--set applies to --compose requests only"},
      {.Name = "trust file without a certificate",
       .Arguments = {"--cafile", request, Url("https"), request},
       .ExpectCode = 1,
       .ErrorText = "holds no PEM certificate"},
      {.Name = "report cannot be written",
       .Arguments = {"--junit", (fDir.Path() / "no-folder" / "r.xml").string(), Url("tcp"),
                     request},
       .ExpectCode = 1,
       .ErrorText = "--junit: cannot write"},
      {.Name = "server closes without a reply",
       .Arguments = {Url("tcp"), File("broken.xml", "hello <").string()},
       .ExpectCode = 2,
       .ErrorText = "Connection Closed Gracefully. The server closed the connection without a "
                    "reply; the usual causes: the request is not well-formed XML or not UTF-8"},
      {.Name = "untrusted certificate",
       .Arguments = {Url("https"), request},
       .ExpectCode = 2,
       .ErrorText = "r.xml"},
      {.Name = "expectation failed",
       .Arguments = {"--expect", "/package/parameters/result=1", Url("tcp"), request},
       .ExpectCode = 3,
       .ErrorText = "expectation failed"},
      {.Name = "reply not XML",
       .Arguments = {notXml, request},
       .ExpectCode = 4,
       .ErrorText = "not well-formed"},
  };
  // Each case is a separate sender run against the same server. The failing case's name and
  // standard error go into the report.
  for (const TExitCase& test : cases) {
    const TRunResult result = Send(test.Arguments);
    EXPECT_EQ(result.ExitCode, test.ExpectCode) << test.Name << "\n" << result.Errors;
    EXPECT_NE(result.Errors.find(test.ErrorText), std::string::npos) << test.Name << "\n"
                                                                     << result.Errors;
  }
  // Closing the acceptor and joining ensures the peer thread has finished before io and acceptor
  // are destroyed.
  acceptor.close();
  peer.join();
}

TEST_F(TPipeline, RulesFileDecidesOverEveryTransportAndTheJsonLogNamesTheRule) {
  // Two rules. The first matches a Bill whose card equals one value and answers from a file. The
  // second makes every third GetCard return 87.
  File("rules.xml",
       "<rules>\n"
       "  <rule name=\"declined card\" message=\"Bill\" "
       "when=\"/package/parameters/card = '0009000000000000004D0000000034CB3EFE'\">\n"
       "    <reply file=\"Bill.Declined.xml\"/>\n"
       "  </rule>\n"
       "  <rule name=\"every third GetCard fails\" message=\"GetCard\" every=\"3\" "
       "result=\"87\"/>\n"
       "</rules>\n");
  // {{/package/userdata}} is filled from the request, so the Bill reply carries back "u-Bill". The
  // file keeps CRLF line ends.
  File("Bill.Declined.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<package><header><name>Result</name>"
       "<version>1.0</version></header><parameters><result>5</result></parameters>"
       "<userdata>{{/package/userdata}}</userdata></package>\r\n");
  const std::filesystem::path log = fDir.Path() / "log.jsonl";
  StartServer({"--tcp", "0", "--http", "0", "--https", "0", "--log", log.string(), "--log-format",
               "jsonl"});
  const std::string trusted = (fDir.Path() / "trusted.pem").string();
  const std::string bill =
      File("bill.xml", Request("Bill", "<card>0009000000000000004D0000000034CB3EFE</card>"))
          .string();
  // The rule file decides the same way on each transport: result 5 and the echoed userdata.
  for (const TTransportCase& test : std::vector<TTransportCase>{
           {.Name = "framed TCP", .Kind = "tcp", .Extra = {}},
           {.Name = "HTTP", .Kind = "http", .Extra = {}},
           {.Name = "HTTPS", .Kind = "https", .Extra = {"--cafile", trusted}}}) {
    std::vector<std::string> arguments = {"--expect-result", "5", "--expect",
                                          "/package/userdata=u-Bill", Url(test.Kind), bill};
    arguments.insert(arguments.end(), test.Extra.begin(), test.Extra.end());
    const TRunResult result = Send(arguments);
    EXPECT_EQ(result.ExitCode, 0) << test.Name << "\n" << result.Errors;
  }
  const std::string getCard = File("getcard.xml", Request("GetCard")).string();
  // Three GetCards on one connection. The third gets 87, but with no --expect-result the run still
  // exits 0.
  EXPECT_EQ(Send({Url("tcp"), getCard, getCard, getCard}).ExitCode, 0);

  // The third GetCard's event names the rule, so its appearance means all six exchanges are
  // logged.
  ASSERT_TRUE(WaitForLog(log, "\"rule\":\"every third GetCard fails\""));
  std::vector<std::string> explained;
  // rule and near_miss are JSON null when absent, so they print as "null". For GetCard 1 and 2,
  // near_miss names the nearest rule and why it did not apply.
  for (const auto& event : ReadJsonLog(log))
    if (event.at("event") == "exchange")
      explained.push_back(event.at("listener") + " " + event.at("message_name") + " " +
                          event.at("result") + " " + event.at("rule") + " " +
                          event.at("near_miss"));
  EXPECT_EQ(explained,
            (std::vector<std::string>{
                "tcp Bill 5 declined card null",
                "http Bill 5 declined card null",
                "https Bill 5 declined card null",
                "tcp GetCard 0 null nearest \"every third GetCard fails\": every=\"3\" and this "
                "is match 1",
                "tcp GetCard 0 null nearest \"every third GetCard fails\": every=\"3\" and this "
                "is match 2",
                "tcp GetCard 87 every third GetCard fails null"}));
}

TEST_F(TPipeline, RulesMistakeStopsTheStartAndALaterOneKeepsTheLastGoodRules) {
  // "mesage" is not a known attribute. The rules.xml in --dir is read at start, and the error
  // names file, line and column.
  File("rules.xml", "<rules>\n<rule name=\"a\" mesage=\"Bill\"/>\n</rules>\n");
  TRunResult refused = RunProgram(kServe, {"--tcp", "0", "--dir", fDir.Path().string()}, "", kWait);
  EXPECT_EQ(refused.ExitCode, 2) << refused.Errors;
  EXPECT_NE(refused.Errors.find((fDir.Path() / "rules.xml").string() +
                                ":2:16: <rule> has no attribute mesage"),
            std::string::npos)
      << refused.Errors;
  // A --rules file that does not exist also stops the start, with exit 2.
  refused = RunProgram(kServe, {"--tcp", "0", "--rules", (fDir.Path() / "none.xml").string()}, "",
                       kWait);
  EXPECT_EQ(refused.ExitCode, 2) << refused.Errors;
  EXPECT_NE(refused.Errors.find("none.xml: there is no such file"), std::string::npos)
      << refused.Errors;

  const std::filesystem::path rules =
      File("other.xml", "<rules><rule name=\"b\" message=\"Barcode\" result=\"66\"/></rules>");
  const std::filesystem::path log = fDir.Path() / "log.txt";
  // Start with good rules: Barcode gets 66.
  StartServer({"--tcp", "0", "--rules", rules.string(), "--log", log.string()});
  const std::string barcode = File("barcode.xml", Request("Barcode")).string();
  EXPECT_EQ(Send({"--expect-result", "66", Url("tcp"), barcode}).ExitCode, 0);
  // The file now holds a bad result. The next exchange must still use the last good rules (66),
  // and the log names the mistake's position.
  File("other.xml", "<rules><rule name=\"b\" message=\"Barcode\" result=\"x\"/></rules>");
  EXPECT_EQ(Send({"--expect-result", "66", Url("tcp"), barcode}).ExitCode, 0);
  EXPECT_TRUE(WaitForLog(log, rules.string() + ":1:49: result=\"x\" is no result code"));
  EXPECT_TRUE(WaitForLog(log, "Rule \"b\" matched"));
}

TEST_F(TPipeline, ServerRefusesToStartWithTheWindowsMessage) {
  asio::io_context io;
  // Holds an IPv6 port for the whole test, so the server's "--tcp" on that port is refused.
  tcp::acceptor busy(io, tcp::endpoint(tcp::v6(), 0));
  const std::string busyPort = std::to_string(busy.local_endpoint().port());
  const std::string busyMessage = "Port " + busyPort + " is already in use.";
  // A folder with no certificate, for the "--https" case.
  const std::filesystem::path empty = fDir.Path() / "empty";
  std::filesystem::create_directory(empty);
  const std::vector<TExitCase> cases = {
      {.Name = "no listener", .Arguments = {}, .ExpectCode = 1, .ErrorText = "--tcp"},
      {.Name = "port in use",
       .Arguments = {"--tcp", busyPort},
       .ExpectCode = 2,
       .ErrorText = busyMessage.c_str()},
      {.Name = "no certificate",
       .Arguments = {"--https", "0", "--dir", empty.string()},
       .ExpectCode = 2,
       .ErrorText = "server.cer\" was not found."},
      {.Name = "unknown tab field",
       .Arguments = {"--tcp", "0", "--values",
                     File("bad.ini", "[Form1]\nEdit20=1\nEdit99=2\n").string()},
       .ExpectCode = 1,
       .ErrorText = "bad.ini:3: No control named Edit99"},
      {.Name = "duration that is no number",
       .Arguments = {"--tcp", "0", "--values", File("abc.ini", "[Form1]\nEdit20=abc\n").string()},
       .ExpectCode = 1,
       .ErrorText = "abc.ini:2: Edit20 (\"Duration:\") takes an integer, not \"abc\""},
      {.Name = "values file without its section",
       .Arguments = {"--tcp", "0", "--values", File("none.ini", "Edit20=5\n").string()},
       .ExpectCode = 1,
       .ErrorText = "none.ini: no [Form1] section"},
      {.Name = "bad port",
       .Arguments = {"--http", "70000"},
       .ExpectCode = 1,
       .ErrorText = "--http"},
  };
  for (const TExitCase& test : cases) {
    std::vector<std::string> arguments = test.Arguments;
    // --dir is added unless the case names its own, which keeps the empty folder for the
    // certificate case.
    if (std::find(arguments.begin(), arguments.end(), "--dir") == arguments.end())
      arguments.insert(arguments.end(), {"--dir", fDir.Path().string()});
    const TRunResult result = RunProgram(kServe, arguments, "", kWait);
    EXPECT_EQ(result.ExitCode, test.ExpectCode) << test.Name << "\n" << result.Errors;
    EXPECT_NE(result.Errors.find(test.ErrorText), std::string::npos) << test.Name << "\n"
                                                                     << result.Errors;
    // A refused start must never print the readiness line.
    EXPECT_EQ(result.Errors.find("listening"), std::string::npos) << test.Name;
  }
}

TEST_F(TPipeline, EncryptedKeyTakesItsPassPhraseFromAFileOrTheEnvironment) {
  // The key is encrypted with a pass phrase. Both files overwrite those SetUp wrote.
  const TTestCertificate certificate = MakeTestCertificate({"127.0.0.1"}, "s3cret phrase");
  WriteFile(fDir.Path() / "server.cer", certificate.CertificatePem);
  WriteFile(fDir.Path() / "server.key", certificate.KeyPem);
  const std::string trusted = File("trusted.pem", certificate.CertificatePem).string();
  const std::string request = File("r.xml", Request("Barcode")).string();
  ::setenv("KIT_TEST_PASS_PHRASE", "s3cret phrase", 1);
  ::setenv("KIT_TEST_WRONG_PHRASE", "guess", 1);
  const std::filesystem::path log = fDir.Path() / "log.txt";
  // Two sources of the phrase: a file whose line ends in a newline, and an environment variable
  // set above in the test process.
  for (const std::vector<std::string>& source :
       {std::vector<std::string>{"--pass-file", File("phrase.txt", "s3cret phrase\n").string()},
        std::vector<std::string>{"--pass-env", "KIT_TEST_PASS_PHRASE"}}) {
    std::vector<std::string> arguments = {"--https", "0", "--log", log.string()};
    arguments.insert(arguments.end(), source.begin(), source.end());
    StartServer(arguments);
    const TRunResult result =
        Send({"--cafile", trusted, "--expect-result", "0", Url("https"), request});
    EXPECT_EQ(result.ExitCode, 0) << source.front() << "\n" << result.Errors;
    // Stops the server after each source so the next start runs alone. Neither the shared log nor
    // standard error may contain the phrase.
    fServer->Signal(SIGTERM);
    EXPECT_EQ(fServer->Wait(kWait), 0);
    EXPECT_EQ(ReadFile(log).find("s3cret"), std::string::npos);
    EXPECT_EQ(fServer->Errors().find("s3cret"), std::string::npos);
  }
  // With no phrase or a wrong one the start fails with 2. An unset variable is a command-line
  // mistake and gives 1.
  const std::vector<TExitCase> refused = {
      {.Name = "no pass phrase",
       .Arguments = {"--https", "0"},
       .ExpectCode = 2,
       .ErrorText = "server.key"},
      {.Name = "wrong pass phrase",
       .Arguments = {"--https", "0", "--pass-env", "KIT_TEST_WRONG_PHRASE"},
       .ExpectCode = 2,
       .ErrorText = "wrong pass phrase"},
      {.Name = "unset variable",
       .Arguments = {"--https", "0", "--pass-env", "KIT_TEST_UNSET_PHRASE"},
       .ExpectCode = 1,
       .ErrorText = "KIT_TEST_UNSET_PHRASE is not set"},
  };
  for (const TExitCase& test : refused) {
    std::vector<std::string> arguments = test.Arguments;
    arguments.insert(arguments.end(), {"--dir", fDir.Path().string()});
    const TRunResult result = RunProgram(kServe, arguments, "", kWait);
    EXPECT_EQ(result.ExitCode, test.ExpectCode) << test.Name << "\n" << result.Errors;
    EXPECT_NE(result.Errors.find(test.ErrorText), std::string::npos) << test.Name << "\n"
                                                                     << result.Errors;
  }
}

TEST(Programs, HelpAndVersionNameTheProgram) {
  for (const std::string& program : {kServe, kSend}) {
    const TRunResult help = RunProgram(program, {"--help"});
    EXPECT_EQ(help.ExitCode, 0) << program;
    EXPECT_NE(help.Output.find("Exit codes"), std::string::npos) << help.Output;
    const TRunResult version = RunProgram(program, {"--version"});
    EXPECT_EQ(version.ExitCode, 0) << program;
    // The packages' version, set once for the whole kit.
    EXPECT_EQ(version.Output, std::filesystem::path(program).filename().string() + " " +
                                  KIT_PROJECT_VERSION + "\n");
  }
}

// --list names every composer's fields as the window shows them, so --set needs no
// .ui file; --help names every composer.
TEST(Programs, ListNamesEveryComposersFieldsWithCaptionAndStartValue) {
  // Each line is either "Composer: Field \"Caption\" start value" or "Composer: no fields of its
  // own"; the line for fields common to every request is skipped.
  const TRunResult list = RunProgram(kSend, {"--list"});
  ASSERT_EQ(list.ExitCode, 0) << list.Errors;
  EXPECT_NE(list.Output.find("\nBill: Edit9 \"POS:\" 1\n"), std::string::npos) << list.Output;
  EXPECT_NE(list.Output.find("every request: Edit_UserData"), std::string::npos) << list.Output;
  std::set<std::string> composers;
  std::istringstream lines(list.Output);
  const std::string field(
      R"(([A-Za-z0-9]+): (Edit|CheckBox|RadioButton|ComboBox)\w* "[^"]*"( .*)?)");
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("every request: ", 0) == 0) continue;
    auto match = MatchWhole(line, field);
    if (!match) match = MatchWhole(line, "([A-Za-z0-9]+): no fields of its own");
    ASSERT_TRUE(match) << line;
    composers.insert((*match)[1]);
  }
  // Exactly 21 distinct composers, each of which --help must also name.
  EXPECT_EQ(composers.size(), 21u);
  const TRunResult help = RunProgram(kSend, {"--help"});
  for (const std::string& composer : composers)
    EXPECT_NE(help.Output.find(composer), std::string::npos) << composer;
}

// The whole exchange of every kind ends at the deadline, however the peer stalls.
TEST_F(TPipeline, DeadlineEndsEveryStalledExchange) {
  asio::io_context io;
  // Connections complete in its backlog and are never read from or answered.
  tcp::acceptor silent(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const std::string silentPort = std::to_string(silent.local_endpoint().port());
  // Accepts and sends a reply that never ends, one byte at a time.
  tcp::acceptor dripping(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const std::string drippingPort = std::to_string(dripping.local_endpoint().port());
  std::atomic<bool> stop = false;
  std::thread dripper([&] {
    while (!stop) {
      boost::system::error_code ec;
      tcp::socket socket(io);
      dripping.accept(socket, ec);
      if (ec) return;
      // The same bytes stall both clients. The HTTP body promises 100000 bytes but gets one every
      // 50 ms, about 20 per second. A framed client drops the header bytes before STX and then
      // sees a frame that never ends.
      const std::string start = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n\x02";
      asio::write(socket, asio::buffer(start), ec);
      // Stops writing when the client has closed (the write fails) or the test ends.
      while (!ec && !stop) {
        asio::write(socket, asio::buffer("x", 1), ec);
        std::this_thread::sleep_for(50ms);
      }
    }
  });
  // A backlog that is full: further connection attempts wait for the kernel's retries.
  tcp::acceptor full(io);
  full.open(tcp::v4());
  full.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  full.listen(0);
  const std::string fullPort = std::to_string(full.local_endpoint().port());
  // Asio's connect waits even on a non-blocking socket, so these use the system's own.
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, so connect returns at once and the test does not hang on its own fillers.
    fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    const auto endpoint = full.local_endpoint();
    ::connect(fillers.back(), endpoint.data(), endpoint.size());
  }
  const std::string request = File("r.xml", Request("Barcode")).string();
  const std::vector<TExitCase> cases = {
      {.Name = "connect to a full backlog",
       .Arguments = {"tcp://127.0.0.1:" + fullPort, request},
       .ExpectCode = 2,
       .ErrorText = ""},
      {.Name = "silent framed peer",
       .Arguments = {"tcp://127.0.0.1:" + silentPort, request},
       .ExpectCode = 2,
       .ErrorText = ""},
      {.Name = "silent HTTP peer",
       .Arguments = {"http://127.0.0.1:" + silentPort + "/", request},
       .ExpectCode = 2,
       .ErrorText = ""},
      {.Name = "TLS handshake never answered",
       .Arguments = {"https://127.0.0.1:" + silentPort + "/", request},
       .ExpectCode = 2,
       .ErrorText = ""},
      {.Name = "framed reply dripping",
       .Arguments = {"tcp://127.0.0.1:" + drippingPort, request},
       .ExpectCode = 2,
       .ErrorText = ""},
      {.Name = "HTTP body dripping",
       .Arguments = {"http://127.0.0.1:" + drippingPort + "/", request},
       .ExpectCode = 2,
       .ErrorText = ""},
  };
  const std::filesystem::path junit = fDir.Path() / "deadline.xml";
  for (const TExitCase& test : cases) {
    // Each case rewrites the same report, which must hold an error for its one test case.
    std::vector<std::string> arguments = {"--timeout", "700", "--junit", junit.string()};
    arguments.insert(arguments.end(), test.Arguments.begin(), test.Arguments.end());
    const TRunResult result = RunProgram(kSend, arguments, "", kWait);
    EXPECT_EQ(result.ExitCode, 2) << test.Name << "\n" << result.Errors;
    EXPECT_NE(result.Errors.find("No complete reply within the --timeout of 700 ms"),
              std::string::npos)
        << test.Name << "\n"
        << result.Errors;
    pugi::xml_document report;
    EXPECT_TRUE(report.load_file(junit.c_str())) << test.Name;
    EXPECT_TRUE(report.child("testsuites").child("testsuite").child("testcase").child("error"))
        << test.Name;
  }
  // Closing the fillers, setting stop and shutting down the dripping socket together let the
  // dripper thread leave its accept or write loop before join.
  for (int filler : fillers) ::close(filler);
  stop = true;
  // Wakes an accept that waits for a connection no case made.
  ::shutdown(dripping.native_handle(), SHUT_RDWR);
  dripper.join();
}

// A reply that is not UTF-8 (nor XML) still gives a report every XML reader takes.
TEST_F(TPipeline, ReportOfAReplyThatIsNotUtf8IsWellFormed) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  // Answers with a Latin-1 byte, a control byte and a lone "<": neither UTF-8 nor XML.
  std::thread peer([&] {
    boost::system::error_code ec;
    tcp::socket socket(io);
    acceptor.accept(socket, ec);
    if (ec) return;
    std::string request;
    asio::read_until(socket, asio::dynamic_buffer(request), kEtx, ec);
    asio::write(socket, asio::buffer(EncodeFrame("caf\xE9 \x01 <")), ec);
  });
  const std::filesystem::path junit = fDir.Path() / "report.xml";
  const TRunResult result =
      Send({"--junit", junit.string(),
            "tcp://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()),
            File("r.xml", Request("Barcode")).string()});
  acceptor.close();
  peer.join();
  // 4: the reply is not XML.
  EXPECT_EQ(result.ExitCode, 4) << result.Errors;
  const std::string report = ReadFile(junit);
  EXPECT_TRUE(IsUtf8(report));
  EXPECT_FALSE(FindXmlFault(report).has_value()) << report;
  // The report must stay UTF-8 and well-formed: 0xE9 and 0x01 each become U+FFFD (EF BF BD), and
  // "<" becomes "&lt;".
  EXPECT_NE(report.find("caf\xEF\xBF\xBD \xEF\xBF\xBD &lt;"), std::string::npos) << report;
}

// Without --cafile the sender trusts what the server window trusts for this user.
TEST_F(TPipeline, UsersTrustFileIsReadWithoutCafile) {
  StartServer({"--https", "0"});
  const std::filesystem::path config = fDir.Path() / "config";
  // The trust file sits at <XDG_CONFIG_HOME>/interface-kit/trusted.pem. The test points the
  // variable at its own folder.
  std::filesystem::create_directories(config / "interface-kit");
  std::filesystem::copy_file(fDir.Path() / "trusted.pem", config / "interface-kit" / "trusted.pem");
  TScopedVariable configHome("XDG_CONFIG_HOME", config.string());
  const TRunResult result =
      Send({"--expect-result", "0", Url("https"), File("r.xml", Request("Barcode")).string()});
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
}

// --tls-info looks at the server's TLS without sending; a send that fails the check says
// why and what to do, and the server logs the handshake its peer gave up.
TEST_F(TPipeline, TlsInfoAndAFailedCheckExplainTheCertificate) {
  const std::filesystem::path log = fDir.Path() / "log.jsonl";
  StartServer({"--https", "0", "--log", log.string(), "--log-format", "jsonl"});
  // No trust file of this user: only --cafile can make the server's certificate trusted.
  const std::filesystem::path config = fDir.Path() / "config";
  std::filesystem::create_directories(config);
  TScopedVariable configHome("XDG_CONFIG_HOME", config.string());
  const std::string trusted = (fDir.Path() / "trusted.pem").string();

  const TRunResult good = Send({"--tls-info", "--cafile", trusted, Url("https")});
  EXPECT_EQ(good.ExitCode, 0) << good.Errors;
  // A pattern, not a literal. The SHA-256 line is 32 bytes as 64 hex digits plus 31 colons, 95
  // characters in all.
  const std::string shown(
      "session: TLS 1\\.2, ECDHE-RSA-AES128-GCM-SHA256\n"
      "certificate 0:\n  subject: CN=127\\.0\\.0\\.1\n  issuer: CN=127\\.0\\.0\\.1\n"
      "  valid: .* UTC to .* UTC\n  names: 127\\.0\\.0\\.1, localhost\n  key: RSA 2048 bits\n"
      "  SHA-256: [0-9A-F:]{95}\n"
      "verification: ok\n");
  EXPECT_TRUE(MatchesWhole(good.Output, shown)) << good.Output;

  // Without --cafile the check fails with 2. The certificate is still shown, followed by advice on
  // how to trust it.
  const TRunResult bad = Send({"--tls-info", Url("https")});
  EXPECT_EQ(bad.ExitCode, 2) << bad.Errors;
  EXPECT_NE(bad.Output.find("subject: CN=127.0.0.1\n"), std::string::npos) << bad.Output;
  EXPECT_NE(bad.Output.find("verification: failed: self-signed certificate\n"
                            "The server's certificate \"CN=127.0.0.1\" (issued by "
                            "\"CN=127.0.0.1\") is self-signed and not trusted: add the "
                            "certificate itself to a PEM file passed with --cafile.\n"),
            std::string::npos)
      << bad.Output;
  // Neither look sent a request: the server logged no exchange.
  const TRunResult refused = Send({Url("https"), File("r.xml", Request("Barcode")).string()});
  // A real send fails the handshake. Standard error gives the TLS reason and then the same advice
  // on a line of its own.
  EXPECT_EQ(refused.ExitCode, 2);
  EXPECT_NE(refused.Errors.find("certificate verify failed"), std::string::npos) << refused.Errors;
  EXPECT_NE(refused.Errors.find("\nThe server's certificate \"CN=127.0.0.1\""), std::string::npos)
      << refused.Errors;

  // Across the three connections the server logs no exchange and exactly one tls_failed event.
  ASSERT_TRUE(WaitForLog(log, "tls_failed")) << ReadFile(log);
  std::vector<std::map<std::string, std::string>> failed;
  for (const auto& event : ReadJsonLog(log)) {
    EXPECT_NE(event.at("event"), "exchange");
    if (event.at("event") == "tls_failed") failed.push_back(event);
  }
  ASSERT_EQ(failed.size(), 1u) << ReadFile(log);
  EXPECT_EQ(failed[0].at("listener"), "https");
  EXPECT_EQ(failed[0].at("peer"), "127.0.0.1");
  // OpenSSL's reason: the alert the client sent when it could not trust the certificate.
  EXPECT_NE(failed[0].at("message").find("alert"), std::string::npos) << failed[0].at("message");
}

// Reads one frame's raw bytes from a test socket, bounded by the socket's own close.
std::string ReadRawFrame(tcp::socket& socket) {
  std::string bytes;
  boost::system::error_code ec;
  asio::read_until(socket, asio::dynamic_buffer(bytes), kEtx, ec);
  return bytes;
}

// The annotated dump of each exchange, for replies that show what the bytes hide.
TEST_F(TPipeline, DumpShowsTheBytesOfEachExchange) {
  struct TCase {
    const char* Name;
    // The peer reads the request frame, writes Reply and then reads until the client closes, so a
    // reply with no ETX holds the client until its time-out.
    std::string Reply;  // the peer's bytes; it then waits for the client's close
    std::vector<std::string> Extra;
    std::vector<std::string> Lines;  // lines the dump must hold
  };
  const std::vector<TCase> cases = {
      {.Name = "stray byte and Latin-1 byte",
       .Reply = "z\x02<r>caf\xE9</r>\x03",
       .Extra = {},
       .Lines = {"## 1 " + (fDir.Path() / "r.xml").string(), "# received: framed TCP, 14 bytes",
                 "00000000  7a 02 3c 72 3e 63 61 66  e9 3c 2f 72 3e 03" + std::string(8, ' ') +
                     "z<STX><r>caf<E9></r><ETX>",
                 "* 1 byte before STX dropped", "* frame of 13 bytes, text of 11 characters",
                 "* not UTF-8 at offset 8"}},
      {.Name = "reply cut by the time-out",
       .Reply = "\x02<r>",
       .Extra = {"--timeout", "500"},
       .Lines = {"# received: framed TCP, 4 bytes, cut off by a time-out",
                 "* frame cut off by a time-out after 4 bytes"}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    std::thread peer([&] {
      boost::system::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      if (ec) return;
      ReadRawFrame(socket);
      asio::write(socket, asio::buffer(test.Reply), ec);
      std::string rest;
      asio::read(socket, asio::dynamic_buffer(rest), ec);
    });
    const std::filesystem::path dump = fDir.Path() / "dump.txt";
    const std::string request = Request("Barcode");
    std::vector<std::string> arguments = {"--dump", dump.string()};
    arguments.insert(arguments.end(), test.Extra.begin(), test.Extra.end());
    arguments.push_back("tcp://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()));
    arguments.push_back(File("r.xml", request).string());
    const TRunResult result = Send(arguments);
    acceptor.close();
    peer.join();
    const std::string text = ReadFile(dump);
    // The sent frame is the request plus STX and ETX.
    EXPECT_NE(text.find("# sent: framed TCP, " + std::to_string(request.size() + 2) + " bytes\n"),
              std::string::npos)
        << text;
    for (const std::string& line : test.Lines)
      EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
  }
}

TEST_F(TPipeline, DumpToStandardOutputShowsHttpHeadersAndBody) {
  StartServer({"--http", "0"});
  // "-" sends the dump to standard output, where the request and status lines appear with the
  // reply body.
  const TRunResult result =
      Send({"--dump", "-", Url("http"), File("r.xml", Request("Barcode")).string()});
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  for (const char* line :
       {"# sent: HTTP, ", "* request line: POST / HTTP/1.1\n", "# received: HTTP, ",
        "* status line: HTTP/1.1 200 OK\n", "<userdata>u-Barcode</userdata>"})
    EXPECT_NE(result.Output.find(line), std::string::npos) << line << "\n" << result.Output;
}

// The JSON log tells what the bytes of each request showed and how many went each way.
TEST_F(TPipeline, JsonExchangeCarriesByteCountsAndNotes) {
  const std::filesystem::path log = fDir.Path() / "log.jsonl";
  StartServer({"--tcp", "0", "--http", "0", "--log", log.string(), "--log-format", "jsonl"});
  // A Latin-1 byte in the user data: the server reads it as U+FFFD.
  std::string request = Request("Barcode");
  // The 0xE9 goes just before the closing userdata tag.
  request.insert(request.find("</userdata>"), "\xE9");
  asio::io_context io;
  std::string tcpReply;
  {
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), fPorts.at("tcp")));
    // Three junk bytes before STX: bytes_in is size + 5 (3 junk, STX, ETX). The text offset of
    // 0xE9 gains 4 bytes.
    asio::write(socket, asio::buffer("abc\x02" + request + "\x03"));
    tcpReply = ReadRawFrame(socket);
  }
  std::string httpReply;
  {
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), fPorts.at("http")));
    // A byte-order mark opens the body, so the body is size + 3 bytes and size + 1 characters, and
    // 0xE9 moves 3 bytes later. Connection: close lets the read below end at EOF with the whole
    // reply.
    const std::string post = "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(request.size() + 3) + "\r\n\r\n\xEF\xBB\xBF" + request;
    asio::write(socket, asio::buffer(post));
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(httpReply), ec);
    ASSERT_TRUE(ec == asio::error::eof) << ec.message();
  }
  // The HTTP exchange comes second, so its event means both are logged. The substring depends on
  // the order of fields in the line.
  ASSERT_TRUE(WaitForLog(log, "\"listener\":\"http\",\"port\":" +
                                  std::to_string(fPorts.at("http")) + ",\"event\":\"exchange\""));
  const std::size_t latin1 = request.find('\xE9');
  std::map<std::string, std::map<std::string, std::string>> exchanges;
  for (const auto& event : ReadJsonLog(log))
    if (event.at("event") == "exchange") exchanges[event.at("listener")] = event;
  ASSERT_EQ(exchanges.size(), 2u);
  EXPECT_EQ(exchanges["tcp"].at("bytes_in"), std::to_string(request.size() + 5));
  EXPECT_EQ(exchanges["tcp"].at("bytes_out"), std::to_string(tcpReply.size()));
  const std::string tcpNotes =
      "3 bytes before STX dropped\nframe of " + std::to_string(request.size() + 2) +
      " bytes, text of " + std::to_string(request.size()) + " characters\nnot UTF-8 at offset " +
      std::to_string(latin1 + 4) + "\n";
  EXPECT_EQ(exchanges["tcp"].at("notes"), tcpNotes);
  const std::size_t headerEnd = httpReply.find("\r\n\r\n");
  ASSERT_NE(headerEnd, std::string::npos);
  EXPECT_EQ(exchanges["http"].at("bytes_out"), std::to_string(httpReply.size()));
  // bytes_in also counts the request line and headers, so it must exceed the body's size + 3.
  EXPECT_GT(std::stoul(exchanges["http"].at("bytes_in")), request.size() + 3);
  const std::string httpNotes = "text of " + std::to_string(request.size() + 3) + " bytes, " +
                                std::to_string(request.size() + 1) +
                                " characters\nbyte-order mark at offset 0\nnot UTF-8 at offset " +
                                std::to_string(latin1 + 3) + "\n";
  EXPECT_EQ(exchanges["http"].at("notes"), httpNotes);
}

}  // namespace
