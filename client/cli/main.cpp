// interface-send: sends requests as the client window does, from the command line.

#include <QLocale>

#include <boost/asio/ssl/context.hpp>

#include <algorithm>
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
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "ByteDump.h"
#include "ClientExchanges.h"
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
#include "RepeatRun.h"
#include "RequestFaults.h"
#include "RequestSender.h"
#include "SampleFiles.h"
#include "SendChecks.h"

namespace {

// Exit codes as the description lists them. When several conditions hold, the checks at the end of
// main return transport first, then not-XML, then expectation.
constexpr int kExitUsage = 1;
constexpr int kExitTransport = 2;
constexpr int kExitExpectation = 3;
constexpr int kExitNotXml = 4;

// Also seeds the --timeout text below; 30000 ms is 30 s.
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
    "one the server window adds its development certificate to) and --cafile.\n"
    "--tls-info https://host:port/ sends nothing: it prints the negotiated TLS version and "
    "suite, the server's certificate chain (subject, issuer, validity, names, key, SHA-256 "
    "fingerprint) and whether the chain passes the check, with the reason and the fix when "
    "not; exit 0 when it passes, 2 otherwise.\n\n"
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
    "failed (or, with --strict-utf8, a reply was not UTF-8); 4 a reply that is not well-formed "
    "XML. When several apply, the first of 2, 4, 3 wins.";

// One request to send. Name labels it in messages, dumps and JUnit cases: "-", the file as given,
// or "compose:NAME".
struct TRequest {
  std::string Name;
  std::string Text;
};

// Fractional milliseconds for the -v timing lines; 1500 microseconds prints as 1.5.
double Milliseconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// Reads all of standard input and drops a leading UTF-8 byte-order mark (three bytes), so the
// request starts at its first character.
std::string ReadStandardInput() {
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return text;
}

// The window's tab values at start: the design, the two date fields filled as the
// window fills them (the C locale's regional form), then the --set overrides.
TControlValues StartValues(const std::vector<std::string>& settings, const TWireDateTime& now) {
  // Edit5 gets now and Edit6 gets now plus one day before the overrides are applied, so a --set of
  // either one replaces the generated date.
  const QLocale locale = QLocale::c();
  TControlValues values = ClientStartValues();
  values.Texts["Edit5"] = FormatRegionalDateTime(locale, now).toStdString();
  values.Texts["Edit6"] = FormatRegionalDateTime(locale, AddDays(now, 1)).toStdString();
  for (const std::string& setting : settings) {
    // Only the first "=" splits, so a value may contain "="; each SetDesignedValue error is
    // re-prefixed with "--set: ".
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

// Where a certificate to trust goes, as the fix of a failed check names it.
std::string TrustAdvice(const std::string& caFile) {
  // With no --cafile, the advice names the option in general; with one, it names that file, for
  // example "\"ca.pem\" (--cafile)".
  return caFile.empty() ? std::string("a PEM file passed with --cafile")
                        : "\"" + caFile + "\" (--cafile)";
}

// --tls-info: looks at the server's TLS and its chain, sending nothing.
int PrintTlsInfo(const std::string& url, const TTlsTrust& trust, int timeoutMs) {
  // Built with the same trust a send uses, and bounded only by the exchange timeout.
  THttpClient client(THttpClientKind::Https, trust);
  client.SetExchangeTimeout(std::chrono::milliseconds(timeoutMs));
  TTlsPeerReport report;
  try {
    report = client.InspectTls(url);
  } catch (const std::exception& error) {
    std::cerr << "interface-send: " << error.what() << "\n";
    // A connect or handshake failure goes to standard error as a transport error, exit 2. A chain
    // that fails verification also returns 2 below, after the chain has been printed.
    return kExitTransport;
  }
  std::cout << "session: " << report.Session << "\n" << report.Chain;
  if (report.Verified) {
    std::cout << "verification: ok\n";
    return 0;
  }
  std::cout << "verification: failed: " << report.Result << "\n";
  if (!report.Explanation.empty()) std::cout << report.Explanation << "\n";
  return kExitTransport;
}

// Titles in PageTitles order, comma-separated, leaving out the page that composes nothing; used in
// the help text and in the --compose error.
std::string ComposerNames() {
  std::string list;
  for (const auto& [page, title] : ClientDesign().PageTitles)
    if (page != kNoComposerPage) list += (list.empty() ? "" : ", ") + title;
  return list;
}

// Matched by page title, not by page id. The page that composes nothing is never matched, even
// when its title is given.
std::string ComposeByName(const std::string& name, const TComposeContext& context) {
  for (const auto& [page, title] : ClientDesign().PageTitles)
    if (title == name && page != kNoComposerPage) return ComposeForPage(page, context);
  throw std::invalid_argument("--compose: no request named \"" + name + "\" (one of " +
                              ComposerNames() + ")");
}

// A --cafile that holds no certificate is the caller's mistake, found before any send.
void CheckCertificateFile(const std::string& file) {
  // A client context is loaded only to see whether the file holds certificates. The error-code
  // form avoids an exception, and its reason is replaced by one fixed message.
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
    // errno is saved right after the failed open, before building the message can change it.
    const int reason = errno;
    throw std::invalid_argument(option + ": cannot write \"" + file +
                                "\": " + std::strerror(reason));
  }
}

}  // namespace

// Parses and checks every option before anything is sent. With --repeat, it hands the single
// request to RunRepeated. Otherwise it sends each request in order: through a fault sender when
// faults were asked for, or else through a framed connection or HTTP client created on first use
// and then reused. Results collect into JUnit cases and three flags that choose the exit code.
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
  // Kept as text and parsed after CLI11, so a bad value gets the kit's whole-number message.
  std::string timeoutText = std::to_string(kDefaultTimeoutMs);
  bool raw = false;
  bool verbose = false;
  bool list = false;
  bool tlsInfo = false;
  bool strictUtf8 = false;
  std::optional<std::string> expectResult;
  std::vector<std::string> expectArguments;
  std::string junitFile;
  std::string dumpFile;
  std::string splitFault;
  std::string dripFault;
  bool noEtx = false;
  bool garbage = false;
  bool closeAfterSend = false;
  // "0" by default: no pause between requests.
  std::string pauseText = "0";
  // Empty means not given; parsed below only when set.
  std::string repeatText;
  std::string concurrencyText;
  app.add_flag("--list", list,
               "Print the fields of every composer (control, caption on the window, start "
               "value) and exit");
  app.add_option("URL", url, "tcp://host:port, http://... or https://...");
  app.add_option("FILE", files, "Request files to send in order; - reads standard input");
  // allow_extra_args(false) makes each --compose take one value, so the words after it go to URL
  // and FILE.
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
  // CLI::ExistingFile refuses a missing path at parse time; whether the file holds a certificate
  // is checked later by CheckCertificateFile.
  app.add_option("--cafile", caFile, "PEM file of certificates to trust besides the system's")
      ->option_text("PEM")
      ->check(CLI::ExistingFile);
  app.add_option("--timeout", timeoutText,
                 "Deadline in milliseconds for each request's whole exchange: connect, TLS "
                 "handshake, request and complete reply; 0 for none (default 30000)")
      ->option_text("MS");
  app.add_flag("--tls-info", tlsInfo,
               "Print the TLS version, suite and certificate chain of an https:// URL and "
               "whether it passes the check; sends nothing");
  app.add_flag("--raw", raw,
               "Print replies as they were received, not re-indented; bytes that are not "
               "UTF-8 still print as U+FFFD (--dump shows the bytes themselves)");
  app.add_flag("-v,--verbose", verbose,
               "Print timings, and what each fault or pause did, to standard error");
  app.add_option("--expect-result", expectResult,
                 "Each reply's /package/parameters/result must be CODE, an integer")
      ->option_text("CODE");
  app.add_option("--expect", expectArguments,
                 "Each reply's element at PATH must hold TEXT; may be repeated")
      ->option_text("PATH=TEXT")
      ->allow_extra_args(false);
  app.add_flag("--strict-utf8", strictUtf8,
               "A reply that is not UTF-8 fails as an expectation does (exit 3); without it, "
               "standard error says so. Either way its bytes that are not UTF-8 read as U+FFFD");
  app.add_option("--junit", junitFile,
                 "Write a JUnit XML report, one test case per request; exit 1 when it cannot "
                 "be written")
      ->option_text("FILE");
  app.add_option("--dump", dumpFile,
                 "Write the bytes of each exchange, both ways, as an annotated dump to FILE "
                 "(- for standard output); the format is described above")
      ->option_text("FILE|-");
  app.add_option("--split", splitFault,
                 "Write each request in N writes, MS ms apart, cut where the sizes say (inside "
                 "multi-byte characters too); over HTTP and HTTPS the body, after the whole "
                 "header")
      ->option_text("N:MS");
  app.add_option("--drip", dripFault,
                 "Write each request BYTES bytes at a time, MS ms apart; over HTTP and HTTPS "
                 "the body, after the whole header")
      ->option_text("BYTES:MS");
  app.add_flag("--no-etx", noEtx,
               "tcp:// only: send each frame without its ETX, then wait for a reply within "
               "--timeout");
  app.add_flag("--garbage", garbage,
               "tcp:// only: send 16 random bytes (never NUL, STX or ETX) before each frame");
  app.add_flag("--close-after-send", closeAfterSend,
               "Write each request, close the connection and read no reply; exit 0 unless a "
               "write failed. --split, --drip, --no-etx and --garbage (one at a time) combine "
               "with it");
  app.add_option("--pause", pauseText,
                 "Wait MS ms after each reply before the next request: between the files of a "
                 "conversation, and between the repeats of one connection")
      ->option_text("MS");
  app.add_option("--repeat", repeatText,
                 "Send the one request (one FILE or --compose) N times; print the count, the "
                 "errors and the latency percentiles p50, p90, p99 and max instead of the "
                 "replies")
      ->option_text("N");
  app.add_option("--concurrency", concurrencyText,
                 "With --repeat: over C connections at once, each sending its share in turn "
                 "(default 1)")
      ->option_text("C");

  // Help and version exit through app.exit with CLI11's own code; any other parse error is a usage
  // error, exit 1.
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
  int timeoutMs = 0;
  int pauseMs = 0;
  int repeat = 0;  // 0: not given
  // 0 also means not given; the repeat run gets at least 1 through std::max below.
  int concurrency = 0;
  try {
    // --timeout and --pause accept 0 (no deadline, no pause); --repeat and --concurrency need at
    // least 1.
    timeoutMs = ParseWholeNumberOption("--timeout", timeoutText, 0, "whole milliseconds");
    pauseMs = ParseWholeNumberOption("--pause", pauseText, 0, "whole milliseconds");
    if (!repeatText.empty()) repeat = ParseWholeNumberOption("--repeat", repeatText, 1);
    if (!concurrencyText.empty())
      concurrency = ParseWholeNumberOption("--concurrency", concurrencyText, 1);
  } catch (const std::invalid_argument& error) {
    return usage(error.what());
  }

  // --list needs no URL, so it is handled before the URL check. It shows the start values as the
  // window would have them now, without --set.
  if (list) {
    std::cout << FormatComposerList(ClientDesign(), StartValues({}, NowWireDateTime()),
                                    kNoComposerPage);
    return 0;
  }
  if (url.empty()) return usage("URL is required");
  // Built for every URL. It names the user config folder's trusted.pem and the advice to give when
  // a chain fails.
  const TTlsTrust trust{.ExtraRootsFile = caFile,
                        .UserRootsFile = UserConfigFolder() / "trusted.pem",
                        .AddCertificateTo = TrustAdvice(caFile)};
  if (tlsInfo) {
    // --tls-info returns from main before the checks below, so fault, expectation and repeat
    // options are not examined with it.
    if (url.rfind("https://", 0) != 0) return usage("--tls-info takes an https:// URL");
    if (!files.empty() || !composeNames.empty())
      return usage("--tls-info sends nothing: no FILE or --compose");
    try {
      if (!caFile.empty()) CheckCertificateFile(caFile);
    } catch (const std::exception& error) {
      return usage(error.what());
    }
    return PrintTlsInfo(url, trust, timeoutMs);
  }

  // Everything that can be refused is checked before anything is sent.
  std::vector<TExpectation> expectations;
  std::vector<TRequest> requests;
  std::optional<TTcpTarget> tcpTarget;
  THttpClientKind httpKind = THttpClientKind::Http;
  TRequestFaults faults;
  try {
    // Checks run in this order and return at the first refusal, with exit 1, before any connection
    // is made.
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
    // Faults are read after the transport is known, because tcpTarget decides which byte faults
    // fit.
    faults = ReadRequestFaults(splitFault, dripFault, noEtx, garbage, closeAfterSend);
    CheckFaultsFit(faults, tcpTarget.has_value());
    // Tested against the raw --expect texts, so a single --expect is enough to refuse.
    if (closeAfterSend && (expectResult || !expectArguments.empty()))
      return usage(
          "--close-after-send reads no reply: --expect and --expect-result cannot be "
          "checked");
    if (concurrency > 0 && repeat == 0) return usage("--concurrency applies to --repeat only");
    // The start values and the compose context share one clock reading, so Edit5 and Edit6 agree
    // with the context's time.
    if (!composeNames.empty()) {
      const TWireDateTime now = NowWireDateTime();
      TComposeContext context{StartValues(settings, now), MakeRegionalDateTimeParser(QLocale::c()),
                              now};
      for (const std::string& name : composeNames)
        requests.push_back({"compose:" + name, ComposeByName(name, context)});
    }
    // With no FILE and no --compose, one request is read from standard input.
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
    // Counted after loading, so "- -" makes two requests and is refused with --repeat.
    if (repeat > 0 && requests.size() != 1)
      return usage("--repeat sends one request: give one FILE or one --compose");
    if (!junitFile.empty()) CheckWritable(junitFile, "--junit");
    // Neither the fault sender nor RunRepeated is given the dump below, so --dump refuses both.
    if (!dumpFile.empty() && (faults.Any() || repeat > 0))
      return usage(
          "--dump shows plain exchanges: it does not combine with the fault options "
          "or --repeat");
    // --dump - writes to standard output and needs no check.
    if (!dumpFile.empty() && dumpFile != "-") CheckWritable(dumpFile, "--dump");
  } catch (const std::exception& error) {
    return usage(error.what());
  }
  // The class is "interface-send.tcp", or the row, for example "interface-send.remote".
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
  const TSendTarget target{
      .Tcp = tcpTarget,
      .Url = url,
      .HttpKind = httpKind,
      .Trust = trust};
  if (repeat > 0) {
    // Repeat mode: RunRepeated sends every copy. Its cases get this run's class name, and its
    // three flags feed the exit code as the loop's would.
    TRepeatOutcome outcome = RunRepeated(target, faults, requests.front().Name,
                                         requests.front().Text, expectResult, expectations,
                                         {.Count = repeat,
                                          .Concurrency = std::max(concurrency, 1),
                                          .Pause = std::chrono::milliseconds(pauseMs),
                                          .TimeoutMs = timeoutMs,
                                          .Verbose = verbose,
                                          .StrictUtf8 = strictUtf8},
                                         std::cerr);
    std::cout << FormatRepeatSummary(outcome.Cases.size(), outcome.Errors, outcome.Senders,
                                     outcome.Figures)
              << "\n";
    for (TJUnitCase& test : outcome.Cases) test.ClassName = className;
    cases = std::move(outcome.Cases);
    transportFailed = outcome.TransportFailed;
    notXml = outcome.NotXml;
    expectationFailed = outcome.ExpectationFailed;
    // Every request is sent; the conversation below has none left.
    requests.clear();
  }
  std::unique_ptr<TRequestSender> faultSender;
  // A TRequestSender seeded from std::random_device is made only when faults were asked for.
  // Without faults, the loop uses its own connection or client so that --dump can read their
  // bytes.
  if (faults.Any())
    faultSender = std::make_unique<TRequestSender>(target, faults, std::random_device{}());
  bool firstSent = true;
  for (const TRequest& request : requests) {
    TJUnitCase test{.Name = request.Name, .ClassName = className};
    // After the first failure, every later request is recorded as skipped and not sent, so a
    // conversation stops at the failed request.
    if (transportFailed) {
      test.Skipped = true;
      cases.push_back(std::move(test));
      continue;
    }
    // No pause before the first request; firstSent becomes false only for requests that are
    // actually attempted.
    if (!firstSent && pauseMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
      if (verbose) std::cerr << "paused " << pauseMs << " ms\n";
    }
    firstSent = false;
    const auto started = std::chrono::steady_clock::now();
    std::string reply;
    // False only when the fault sender closed after sending.
    bool replied = true;
    std::size_t replaced = 0;
    try {
      if (faultSender) {
        std::optional<std::string> got =
            faultSender->Send(request.Text, timeoutMs, [&](const std::string& written) {
              if (verbose) std::cerr << request.Name << ": " << written << "\n";
            });
        if (verbose)
          std::cerr << request.Name << ": total "
                    << Milliseconds(std::chrono::steady_clock::now() - started) << " ms\n";
        replied = got.has_value();
        reply = got.value_or("");
        replaced = faultSender->LastReplyReplaced();
      } else if (tcpTarget) {
        // Created once and reused, so every request of a conversation goes over one connection
        // while it stays connected.
        if (!connection) connection = std::make_unique<TFramedConnection>();
        connection->SetKeepBytes(!dumpFile.empty());
        connection->ResetAbort();
        // The callback captures connection by reference. Every path below disarms the deadline
        // before the next Arm.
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
        replaced = connection->LastReplyReplaced();
        if (verbose)
          std::cerr << request.Name << ": total "
                    << Milliseconds(std::chrono::steady_clock::now() - sent)
                    << " ms (first byte not told apart: the reply is read as one frame)\n";
      } else {
        // Created once, with the chosen row and trust, and reused for every request.
        if (!http) http = std::make_unique<THttpClient>(httpKind, target.Trust);
        http->SetKeepBytes(!dumpFile.empty());
        http->ResetAbort();
        deadline.Arm(std::chrono::milliseconds(timeoutMs), [&] { http->Abort(); });
        reply = http->PostText(url, request.Text);
        replaced = http->LastReplyReplaced();
        // The window's timings line: connect, TLS, first byte and total apart.
        if (verbose) std::cerr << request.Name << ": " << FormatExchangeTimings(http->LastTimings()) << "\n";
      }
      deadline.Disarm();
    } catch (const EHttpStatusError& error) {
      deadline.Disarm();
      // An HTTP status error becomes this request's error and is treated as a transport failure
      // below; the deadline's result is ignored.
      test.Error = std::string(error.what()) + (error.Body().empty() ? "" : ": " + error.Body());
    } catch (const std::exception& error) {
      // When Disarm reports that the deadline fired, the time-out message replaces the error the
      // abort produced. Otherwise the reason is worded as for a send, without the --no-etx hint,
      // because this path plans no faults itself.
      test.Error = deadline.Disarm() ? DeadlineMessage(timeoutMs)
                                     : DescribeSendFailure(error, /*unended=*/false);
    }
    test.Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Dumped only for the plain paths, whose transport exists here; the fault sender is never
    // dumped.
    if (!dumpFile.empty() && (connection || http)) {
      const std::shared_ptr<const TExchangeBytes> kept =
          connection ? connection->LastBytes() : http->LastBytes();
      TExchangeBytes bytes = kept ? *kept : TExchangeBytes{};
      // The deadline ended the exchange by closing it: the time-out cut the reply.
      if (test.Error == DeadlineMessage(timeoutMs)) bytes.Received.End = TReadEnd::TimedOut;
      // exchangeNumber counts dumped exchanges from 1, so the first label reads "1 req.xml".
      dump << FormatExchangeDump(std::to_string(++exchangeNumber) + " " + request.Name, bytes);
      dump.flush();
    }
    // A failed exchange is recorded and sets transportFailed, so the remaining requests are
    // skipped.
    if (!test.Error.empty()) {
      std::cerr << "interface-send: " << request.Name << ": " << test.Error << "\n";
      transportFailed = true;
      cases.push_back(std::move(test));
      continue;
    }
    // Close-after-send: there is no reply to print or check, and this is not a failure.
    if (!replied) {
      std::cerr << "interface-send: " << request.Name
                << ": written and closed after sending; no reply was read\n";
      cases.push_back(std::move(test));
      continue;
    }
    test.Reply = reply;
    test.NotUtf8 = replaced;
    // Without --strict-utf8, replaced sequences only warn; with it, they become a failure below.
    if (replaced > 0 && !strictUtf8)
      std::cerr << "interface-send: " << request.Name << ": " << DescribeNotUtf8Reply(replaced)
                << "\n";
    try {
      // Checks run before printing. If CheckReply throws, nothing has been printed yet, and the
      // catch prints the unindented reply instead.
      test.Failures = CheckReply(reply, expectResult, expectations);
      const std::string shown = raw ? reply : ReindentXmlText(reply);
      // A newline is added only when the shown text does not already end in one.
      std::cout << shown << (shown.empty() || shown.back() != '\n' ? "\n" : "");
    } catch (const EProtocolError& error) {
      std::cout << reply << "\n";
      test.Error = "The reply is not well-formed XML: " + std::string(error.what());
      std::cerr << "interface-send: " << request.Name << ": " << test.Error << "\n";
      notXml = true;
    }
    // A reply that is not XML already has an Error, so the UTF-8 failure is not added on top of
    // it.
    if (replaced > 0 && strictUtf8 && test.Error.empty())
      test.Failures.push_back(DescribeNotUtf8Reply(replaced));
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
      // A report that cannot be written returns 1, even when sends failed, ahead of the codes
      // below.
      return kExitUsage;
    }
  }
  // This order fixes the precedence: transport (2), then not-XML (4), then expectation (3).
  if (transportFailed) return kExitTransport;
  if (notXml) return kExitNotXml;
  if (expectationFailed) return kExitExpectation;
  return 0;
}
