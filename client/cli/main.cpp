// interface-send: sends requests as the client window does, from the command line.

#include <QLocale>

#include <boost/asio/ssl/context.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "ByteDump.h"
#include "ClientStartValues.h"
#include "ComposerList.h"
#include "Composers.h"
#include "DataFolders.h"
#include "ExchangeDeadline.h"
#include "FramedConnection.h"
#include "HttpClient.h"
#include "IntegerText.h"
#include "JUnitReport.h"
#include "LargeBuffers.h"
#include "MessageEnvelope.h"
#include "RegionalDateTime.h"
#include "SampleFiles.h"
#include "SendChecks.h"

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitTransport = 2;
constexpr int kExitExpectation = 3;
constexpr int kExitNotXml = 4;

constexpr int kDefaultTimeoutMs = 30000;

// The page of the window that composes nothing.
constexpr const char* kNoComposerPage = "TabSheet26";

constexpr const char* kDescription =
    "interface-send: sends request files, or requests composed as on the client window's tabs, "
    "over framed TCP (tcp://host:port, several files over one connection, in order), HTTP or "
    "HTTPS (TLS 1.2 only, the server's certificate verified) and prints each reply.\n\n"
    "FILE - or no FILE reads standard input.\n"
    "--expect PATH=TEXT takes absolute element paths only: /package/parameters/result.\n"
    "HTTPS trusts the system's certificates, $XDG_CONFIG_HOME/interface-kit/trusted.pem (the "
    "one the server window adds its development certificate to) and --cafile.\n\n"
    "--dump FILE writes, for each exchange, the bytes sent and received: a line \"## N NAME\", "
    "then for each direction a line \"# sent: KIND, N bytes\" (or \"# received: ...\", with "
    "\", cut off by a time-out\" or \", cut off by a close\" when the read ended so), rows of "
    "16 bytes (offset in hex, the bytes in hex, the text with control bytes as <STX>, <ETX>, "
    "<NUL>, <CR>, <LF>, bytes that are not UTF-8 as <E9>, a byte-order mark as <BOM>) and notes "
    "\"* ...\": bytes before STX dropped, NULs, byte-order mark, not UTF-8 at offset K, a "
    "second frame in the same read, a frame cut off, the frame's length and the text's "
    "characters; for HTTP the request or status line, the header and the body. Offsets count "
    "from the first byte of that direction.\n\n"
    "Exit codes: 0 all sent and all expectations met; 1 bad arguments, or the --junit report "
    "could not be written; 2 a transport or TLS error, or --timeout ran out; 3 an expectation "
    "failed; 4 a reply that is not well-formed XML. When several apply, the first of 2, 4, 3 "
    "wins.";

// Added to the designed message when the server ends the connection instead of answering.
constexpr const char* kClosedHint =
    " The server closed the connection without a reply; the usual causes: the request is not "
    "well-formed XML or not UTF-8, or the server stopped.";

struct TRequest {
  std::string Name;
  std::string Text;
};

double Milliseconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

std::string ReadStandardInput() {
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return text;
}

// The window's tab values at start: the design, the two date fields filled as the
// window fills them (the C locale's regional form), then the --set overrides.
TControlValues StartValues(const std::vector<std::string>& settings, const TWireDateTime& now) {
  const QLocale locale = QLocale::c();
  TControlValues values = ClientStartValues();
  values.Texts["Edit5"] = FormatRegionalDateTime(locale, now).toStdString();
  values.Texts["Edit6"] = FormatRegionalDateTime(locale, AddDays(now, 1)).toStdString();
  for (const std::string& setting : settings) {
    const std::size_t equals = setting.find('=');
    if (equals == std::string::npos)
      throw std::invalid_argument("--set: \"" + setting + "\" is not NAME=VALUE");
    try {
      SetDesignedValue(ClientDesign(), values, setting.substr(0, equals),
                       setting.substr(equals + 1));
    } catch (const std::invalid_argument& error) {
      throw std::invalid_argument(std::string("--set: ") + error.what());
    }
  }
  return values;
}

std::string ComposerNames() {
  std::string list;
  for (const auto& [page, title] : ClientDesign().PageTitles)
    if (page != kNoComposerPage) list += (list.empty() ? "" : ", ") + title;
  return list;
}

std::string ComposeByName(const std::string& name, const TComposeContext& context) {
  for (const auto& [page, title] : ClientDesign().PageTitles)
    if (title == name && page != kNoComposerPage) return ComposeForPage(page, context);
  throw std::invalid_argument("--compose: no request named \"" + name + "\" (one of " +
                              ComposerNames() + ")");
}

// A --cafile that holds no certificate is the caller's mistake, found before any send.
void CheckCertificateFile(const std::string& file) {
  boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
  boost::system::error_code ec;
  context.load_verify_file(file, ec);
  if (ec) throw std::invalid_argument("--cafile: \"" + file + "\" holds no PEM certificate");
}

// Created (or truncated) now, so that a report that cannot be written stops the run
// before anything is sent.
void CheckWritable(const std::string& file, const std::string& option) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  if (!out) {
    const int reason = errno;
    throw std::invalid_argument(option + ": cannot write \"" + file +
                                "\": " + std::strerror(reason));
  }
}

}  // namespace

int main(int argc, char** argv) {
  AdviseLargePugiBuffers();
  CLI::App app{kDescription, "interface-send"};
  app.set_version_flag("--version", std::string("interface-send ") + KIT_VERSION);
  std::string url;
  std::vector<std::string> files;
  std::vector<std::string> composeNames;
  std::vector<std::string> settings;
  std::string row;
  std::string caFile;
  int timeoutMs = kDefaultTimeoutMs;
  bool raw = false;
  bool verbose = false;
  bool list = false;
  std::optional<std::string> expectResult;
  std::vector<std::string> expectArguments;
  std::string junitFile;
  std::string dumpFile;
  app.add_flag("--list", list,
               "Print the fields of every composer (control, caption on the window, start "
               "value) and exit");
  app.add_option("URL", url, "tcp://host:port, http://... or https://...");
  app.add_option("FILE", files, "Request files to send in order; - reads standard input");
  app.add_option("--compose", composeNames,
                 "Send the request of a client tab, by message name, sent before the files; "
                 "may be repeated. One of: " +
                     ComposerNames())
      ->option_text("NAME")
      ->allow_extra_args(false);
  app.add_option("--set", settings,
                 "With --compose: set a field of the composed requests by control name, "
                 "e.g. Edit9=3 (--list names them)")
      ->option_text("NAME=VALUE")
      ->allow_extra_args(false);
  app.add_option("--row", row,
                 "HTTP client as the window's row: http, https or remote "
                 "(default: http for http://, https for https://)")
      ->check(CLI::IsMember({"http", "https", "remote"}));
  app.add_option("--cafile", caFile, "PEM file of certificates to trust besides the system's")
      ->option_text("PEM")
      ->check(CLI::ExistingFile);
  app.add_option("--timeout", timeoutMs,
                 "Deadline in milliseconds for each request's whole exchange: connect, TLS "
                 "handshake, request and complete reply; 0 for none (default 30000)")
      ->option_text("MS")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--raw", raw, "Print replies as they came, not re-indented");
  app.add_flag("-v,--verbose", verbose, "Print timings to standard error");
  app.add_option("--expect-result", expectResult,
                 "Each reply's /package/parameters/result must be CODE, an integer")
      ->option_text("CODE");
  app.add_option("--expect", expectArguments,
                 "Each reply's element at PATH must hold TEXT; may be repeated")
      ->option_text("PATH=TEXT")
      ->allow_extra_args(false);
  app.add_option("--junit", junitFile,
                 "Write a JUnit XML report, one test case per request; exit 1 when it cannot "
                 "be written")
      ->option_text("FILE");
  app.add_option("--dump", dumpFile,
                 "Write the bytes of each exchange, both ways, as an annotated dump to FILE "
                 "(- for standard output); the format is described above")
      ->option_text("FILE|-");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    std::cerr << "interface-send: " << error.what() << "\nRun with --help for more information.\n";
    return kExitUsage;
  }
  auto usage = [](const std::string& message) {
    std::cerr << "interface-send: " << message << "\n";
    return kExitUsage;
  };

  if (list) {
    std::cout << FormatComposerList(ClientDesign(), StartValues({}, NowWireDateTime()),
                                    kNoComposerPage);
    return 0;
  }
  if (url.empty()) return usage("URL is required");

  // Everything that can be refused is checked before anything is sent.
  std::vector<TExpectation> expectations;
  std::vector<TRequest> requests;
  std::optional<TTcpTarget> tcpTarget;
  THttpClientKind httpKind = THttpClientKind::Http;
  try {
    if (expectResult && !ParseIntegerText(*expectResult))
      return usage("--expect-result: \"" + *expectResult + "\" is not an integer");
    if (!settings.empty() && composeNames.empty())
      return usage("--set applies to --compose requests only");
    if (!caFile.empty()) CheckCertificateFile(caFile);
    for (const std::string& argument : expectArguments) {
      try {
        expectations.push_back(ParseExpectation(argument));
      } catch (const std::invalid_argument& error) {
        return usage(std::string("--expect: ") + error.what());
      }
    }
    if (url.rfind("tcp://", 0) == 0) {
      tcpTarget = ParseTcpUrl(url);
      if (!row.empty()) return usage("--row applies to http:// and https:// URLs only");
    } else if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) {
      const bool tls = url.rfind("https://", 0) == 0;
      if (row.empty()) row = tls ? "https" : "http";
      httpKind = row == "http"    ? THttpClientKind::Http
                 : row == "https" ? THttpClientKind::Https
                                  : THttpClientKind::RemoteHttps;
    } else {
      return usage("URL: \"" + url + "\" is not tcp://, http:// or https://");
    }
    if (!composeNames.empty()) {
      const TWireDateTime now = NowWireDateTime();
      TComposeContext context{StartValues(settings, now), MakeRegionalDateTimeParser(QLocale::c()),
                              now};
      for (const std::string& name : composeNames)
        requests.push_back({"compose:" + name, ComposeByName(name, context)});
    }
    if (files.empty() && composeNames.empty()) files.push_back("-");
    for (const std::string& file : files) {
      if (file == "-") {
        requests.push_back({"-", ReadStandardInput()});
      } else {
        const std::filesystem::path path(file);
        try {
          requests.push_back(
              {file, LoadSampleFile(path.parent_path().empty() ? "." : path.parent_path(),
                                    path.filename().string())});
        } catch (const std::exception& error) {
          return usage(file + ": " + error.what());
        }
      }
    }
    if (!junitFile.empty()) CheckWritable(junitFile, "--junit");
    if (!dumpFile.empty() && dumpFile != "-") CheckWritable(dumpFile, "--dump");
  } catch (const std::exception& error) {
    return usage(error.what());
  }
  const std::string className = "interface-send." + (tcpTarget ? std::string("tcp") : row);
  std::vector<TJUnitCase> cases;
  bool transportFailed = false;
  bool notXml = false;
  bool expectationFailed = false;
  std::unique_ptr<TFramedConnection> connection;
  std::unique_ptr<THttpClient> http;
  TExchangeDeadline deadline;
  std::ofstream dumpOut;
  if (!dumpFile.empty() && dumpFile != "-")
    dumpOut.open(dumpFile, std::ios::binary | std::ios::trunc);
  std::ostream& dump = dumpFile == "-" ? std::cout : dumpOut;
  int exchangeNumber = 0;
  for (const TRequest& request : requests) {
    TJUnitCase test{.Name = request.Name, .ClassName = className};
    if (transportFailed) {
      test.Skipped = true;
      cases.push_back(std::move(test));
      continue;
    }
    const auto started = std::chrono::steady_clock::now();
    std::string reply;
    try {
      if (tcpTarget) {
        if (!connection) connection = std::make_unique<TFramedConnection>();
        connection->ResetAbort();
        deadline.Arm(std::chrono::milliseconds(timeoutMs), [&] { connection->Abort(); });
        if (!connection->Connected()) {
          connection->Connect(tcpTarget->Host, tcpTarget->Port);
          if (verbose)
            std::cerr << "connect " << tcpTarget->Host << ":" << tcpTarget->Port << ": "
                      << Milliseconds(std::chrono::steady_clock::now() - started) << " ms\n";
        }
        const auto sent = std::chrono::steady_clock::now();
        // The deadline bounds the whole exchange; no wait of its own is cut shorter.
        reply = connection->ExchangeFramed(request.Text, 0);
        if (verbose)
          std::cerr << request.Name << ": total "
                    << Milliseconds(std::chrono::steady_clock::now() - sent)
                    << " ms (first byte not told apart: the reply is read as one frame)\n";
      } else {
        if (!http)
          http = std::make_unique<THttpClient>(
              httpKind, TTlsTrust{.ExtraRootsFile = caFile,
                                  .UserRootsFile = UserConfigFolder() / "trusted.pem"});
        http->ResetAbort();
        deadline.Arm(std::chrono::milliseconds(timeoutMs), [&] { http->Abort(); });
        reply = http->PostText(url, request.Text);
        if (verbose)
          std::cerr << request.Name << ": total "
                    << Milliseconds(std::chrono::steady_clock::now() - started)
                    << " ms (connect, TLS and first byte are not told apart by the HTTP client)\n";
      }
      deadline.Disarm();
    } catch (const EHttpStatusError& error) {
      deadline.Disarm();
      test.Error = std::string(error.what()) + (error.Body().empty() ? "" : ": " + error.Body());
    } catch (const std::exception& error) {
      test.Error = error.what();
      if (deadline.Disarm()) {
        test.Error = "No complete reply within the --timeout of " + std::to_string(timeoutMs) +
                     " ms (connect, TLS handshake, request and reply).";
      } else if (test.Error == kClosedGracefully) {
        test.Error += kClosedHint;
      }
    }
    test.Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!dumpFile.empty() && (connection || http)) {
      TExchangeBytes bytes = connection ? connection->LastBytes() : http->LastBytes();
      // The deadline ended the exchange by closing it: the time-out cut the reply.
      if (test.Error.rfind("No complete reply within the --timeout", 0) == 0)
        bytes.Received.End = TReadEnd::TimedOut;
      dump << FormatExchangeDump(std::to_string(++exchangeNumber) + " " + request.Name, bytes);
      dump.flush();
    }
    if (!test.Error.empty()) {
      std::cerr << "interface-send: " << request.Name << ": " << test.Error << "\n";
      transportFailed = true;
      cases.push_back(std::move(test));
      continue;
    }
    test.Reply = reply;
    try {
      test.Failures = CheckReply(reply, expectResult, expectations);
      const std::string shown = raw ? reply : ReindentXmlText(reply);
      std::cout << shown << (shown.empty() || shown.back() != '\n' ? "\n" : "");
    } catch (const EProtocolError& error) {
      std::cout << reply << "\n";
      test.Error = "The reply is not well-formed XML: " + std::string(error.what());
      std::cerr << "interface-send: " << request.Name << ": " << test.Error << "\n";
      notXml = true;
    }
    for (const std::string& failure : test.Failures) {
      std::cerr << "interface-send: " << request.Name << ": expectation failed: " << failure
                << "\n";
      expectationFailed = true;
    }
    cases.push_back(std::move(test));
  }
  std::cout.flush();
  if (!junitFile.empty()) {
    try {
      // Named after the program and transport only, so that CI keeps one history per suite.
      WriteJUnitReport(junitFile, className, cases);
    } catch (const std::exception& error) {
      std::cerr << "interface-send: " << error.what() << "\n";
      return kExitUsage;
    }
  }
  if (transportFailed) return kExitTransport;
  if (notXml) return kExitNotXml;
  if (expectationFailed) return kExitExpectation;
  return 0;
}
