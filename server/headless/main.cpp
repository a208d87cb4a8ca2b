// interface-serve: the Interface Server without a window, for test pipelines.
// The same listeners, HandleRequest and payment terminal as the window; the tab
// values come from the .ui design and an optional values file.

#include <sys/resource.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "DataFolders.h"
#include "FreedMemoryReturn.h"
#include "LargeBuffers.h"
#include "Listeners.h"
#include "PaymentTerminal.h"
#include "ReplyRules.h"
#include "ServeLog.h"
#include "ServeValues.h"
#include "ServerAssembly.h"
#include "ServerTabs.h"

namespace {

// Exit code for a bad argument, a missing --dir folder, an unreadable values, pass phrase or log
// file, or an unset --pass-env variable; the help text promises these callers 1.
constexpr int kExitUsage = 1;
// Exit code for a mistake in the rules file or a control port or listener that fails to start.
constexpr int kExitStart = 2;

// Only the first line is the phrase, and a trailing CR from a CRLF file is dropped so it does not
// become part of it; an empty file gives an empty phrase, while a missing file throws and main
// reports it with exit 1.
std::string ReadPassFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) throw std::runtime_error("Cannot read the pass phrase file \"" + file + "\".");
  std::string phrase;
  std::getline(in, phrase);
  if (!phrase.empty() && phrase.back() == '\r') phrase.pop_back();
  return phrase;
}

// One slot per listener kind. An empty Port means its option was not given and that listener is
// never started. main relies on the order tcp, http, https by index.
struct TListenerSlot {
  const char* Name;
  TListenerKind Kind;
  std::optional<int> Port;
  // For the log's lines, read on connection threads without the listener's lock. Set
  // before the start for a fixed port; a free port (0) is known, and told, only after it.
  std::shared_ptr<std::atomic<int>> BoundPort = std::make_shared<std::atomic<int>>(0);
};

}  // namespace

// Arguments are checked, then the rules, values and pass phrase are read, all before anything
// listens. Then the log opens, signals are blocked, the server is assembled and started, and the
// thread waits for SIGINT or SIGTERM before an optional drain and the stop.
int main(int argc, char** argv) {
  CLI::App app{
      "interface-serve: the Interface Server without a window. Answers framed TCP, HTTP and "
      "HTTPS requests as the server window does, logs every exchange and runs until SIGTERM "
      "or SIGINT.\n\nExit codes: 0 stopped by a signal, 1 bad arguments or values file, "
      "2 a listener or the control port could not start (port in use, certificate or key "
      "unreadable, an address other than loopback without a token) or the rules file has a "
      "mistake.",
      "interface-serve"};
  app.set_version_flag("--version", std::string("interface-serve ") + KIT_VERSION);
  std::vector<TListenerSlot> slots;
  slots.push_back({"tcp", TListenerKind::Tcp, std::nullopt});
  slots.push_back({"http", TListenerKind::Http, std::nullopt});
  slots.push_back({"https", TListenerKind::Https, std::nullopt});
  // Each option writes into its slot's optional Port, so whether the option was given decides
  // whether the listener starts; the range admits 0, which asks for a free port.
  for (TListenerSlot& slot : slots)
    app.add_option(std::string("--") + slot.Name, slot.Port,
                   std::string("Start the ") + slot.Name + " listener on PORT (0: a free port)")
        ->option_text("PORT")
        ->check(CLI::Range(0, 65535));
  std::string folder = ".";
  std::string certificateFile;
  std::string keyFile;
  std::string valuesFile;
  std::string logFile = "-";
  std::string logFormat = "text";
  bool logFullTexts = false;
  std::string passFile;
  std::string passEnv;
  std::string rulesFile;
  // 0 leaves out the drain loop entirely.
  int drainMs = 0;
  std::optional<int> adminPort;
  TControlPortSettings admin;
  std::string adminTokenFile;
  TControlOptions journal;
  app.add_option("--rules", rulesFile,
                 "Rules file that chooses replies by the request's content (default: rules.xml "
                 "in DIR or the user's or shipped response folders, when there is one)")
      ->option_text("FILE");
  app.add_option("--dir", folder,
                 "Folder of the response files, server.cer and server.key (default: .)")
      ->option_text("DIR");
  app.add_option("--cert", certificateFile,
                 "Certificate (PEM) of the HTTPS listener (default: DIR/server.cer)")
      ->option_text("FILE");
  app.add_option("--key", keyFile,
                 "Private key (PEM) of the HTTPS listener (default: DIR/server.key)")
      ->option_text("FILE");
  app.add_option("--values", valuesFile,
                 "INI file whose [Form1] section sets tab fields by control name, "
                 "e.g. Edit20=500")
      ->option_text("FILE");
  app.add_option("--log", logFile, "Log file, or - for standard output (default)")
      ->option_text("FILE");
  app.add_option("--log-format", logFormat,
                 "text: the window's log lines behind ISO 8601 times; "
                 "jsonl: one JSON object per event")
      ->check(CLI::IsMember({"text", "jsonl"}));
  app.add_flag("--log-full-texts", logFullTexts,
               "Log every request and reply whole (default: texts over 1 MiB keep their "
               "start and a note of what was left out, as in the window)");
  app.add_option("--drain", drainMs,
                 "On SIGTERM or SIGINT stop accepting at once, let the requests under way "
                 "(payment waits, delays, replies) end for up to MS ms, then stop (default 0: "
                 "stop at once, as the window's Stop)")
      ->option_text("MS")
      ->check(CLI::Range(0, 3600000));
  app.add_option("--admin", adminPort,
                 "Start the control port on PORT (0: a free port): HTTP with JSON to set "
                 "replies and rules at run time, read the journal of exchanges and verify them")
      ->option_text("PORT")
      ->check(CLI::Range(0, 65535));
  app.add_option("--admin-bind", admin.BindAddress,
                 "Address of the control port (default: 127.0.0.1; any other needs "
                 "--admin-token-file)")
      ->option_text("ADDR");
  app.add_option("--admin-token-file", adminTokenFile,
                 "File whose first line is the token the control port asks for as "
                 "\"Authorization: Bearer TOKEN\" (all but /health, /ready and /metrics)")
      ->option_text("FILE");
  app.add_flag("--admin-tls", admin.Tls,
               "Serve the control port as HTTPS with the server's certificate and key");
  app.add_option("--journal-entries", journal.JournalEntries,
                 "Exchanges the control port's journal keeps at most (default 10000)")
      ->option_text("N")
      ->check(CLI::Range(std::size_t{1}, std::size_t{100000000}));
  app.add_option("--journal-bytes", journal.JournalBytes,
                 "Bytes of texts the control port's journal keeps at most (default 64 MiB)")
      ->option_text("BYTES")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 40));
  auto* passFileOption =
      app.add_option("--pass-file", passFile, "File whose first line is the key's pass phrase")
          ->option_text("FILE");
  // Giving both pass options is a parse error and so exits with 1.
  app.add_option("--pass-env", passEnv, "Environment variable that holds the key's pass phrase")
      ->option_text("NAME")
      ->excludes(passFileOption);

  // CLI11 reports --help and --version as exceptions; app.exit prints their text and returns their
  // exit code.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    std::cerr << "interface-serve: " << error.what() << "\nRun with --help for more information.\n";
    return kExitUsage;
  }

  auto usage = [](const std::string& message) {
    std::cerr << "interface-serve: " << message << "\n";
    return kExitUsage;
  };
  // Indices 0, 1 and 2 are tcp, http and https, as the slots were pushed.
  if (!slots[0].Port && !slots[1].Port && !slots[2].Port)
    return usage("give at least one of --tcp, --http and --https");
  std::error_code ec;
  // A relative --dir resolves against the working directory; a failure sets ec instead of
  // throwing.
  const std::filesystem::path programFolder = std::filesystem::absolute(folder, ec);
  if (ec || !std::filesystem::is_directory(programFolder))
    return usage("--dir: no folder \"" + folder + "\"");

  // Read before anything listens: a mistake in the file stops the program at once.
  const std::vector<std::filesystem::path> responseFolders = DataFolders(programFolder, "responses");
  // Without --rules the rules file is looked for in the response folders; with it, only that path
  // is used.
  std::unique_ptr<TRulesFile> rules =
      rulesFile.empty() ? std::make_unique<TRulesFile>(responseFolders)
                        : TRulesFile::Explicit(std::filesystem::absolute(rulesFile, ec));
  try {
    // A rules mistake ends the program with exit 2 before any port is opened.
    rules->ReadNow();
  } catch (const ERulesError& error) {
    std::cerr << error.what() << "\n";
    return kExitStart;
  }
  // Warnings are only printed; they do not stop the start.
  for (const std::string& warning : rules->Reload().Warnings) std::cerr << warning << "\n";

  // The design's defaults come first; a values file only overrides the fields it names.
  TControlValues values = ServerTabDefaults();
  std::string passPhrase;
  try {
    // An EValuesFileError or an unreadable pass file both end up in usage and so exit with 1.
    if (!valuesFile.empty()) values = ApplyValuesFile(ServerTabDesign(), valuesFile);
    if (!passFile.empty()) passPhrase = ReadPassFile(passFile);
  } catch (const std::exception& error) {
    return usage(error.what());
  }
  // The options exclude each other, so at most one of the file or the environment sets passPhrase.
  if (!passEnv.empty()) {
    const char* phrase = std::getenv(passEnv.c_str());
    if (phrase == nullptr)
      return usage("--pass-env: the environment variable " + passEnv + " is not set");
    passPhrase = phrase;
  }

  // The log defaults to standard output; errors and the ready line go to standard error, so the
  // two streams never mix.
  std::FILE* logOut = stdout;
  if (logFile != "-") {
    logOut = std::fopen(logFile.c_str(), "w");
    if (logOut == nullptr) return usage("--log: cannot write \"" + logFile + "\"");
  }
  // Whole blocks of lines per write; the log flushes them every few milliseconds.
  std::setvbuf(logOut, nullptr, _IOFBF, 1 << 20);
  RaiseDescriptorLimit();
  // Blocked before any thread starts, so every thread inherits the mask and the
  // signals wait for sigwait below; a peer gone away must not end the program.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  // Stays 0 when the program is stopped by a signal after a clean start.
  int exitCode = 0;
  {
    // The process's memory and text policy, for every listener it starts.
    MapLargeTextsApart();
    AdviseLargePugiBuffers();
    TFreedMemoryReturn freedMemoryReturn;
    kitnet::TTextBudget textBudget;
    TLargeDocumentGate largeDocuments;
    const auto format =
        logFormat == "jsonl" ? TServeLog::TFormat::JsonLines : TServeLog::TFormat::Text;
    // Declared before server, so it is destroyed after it: connections that hand over lines while
    // the server stops still reach the writer.
    TServeLog log(logOut, format, std::chrono::system_clock::now,
                  logFullTexts ? SIZE_MAX : TServeLog::kShortenedTextBytes);
    // The JSON log begins with the rules read at the start.
    if (const TRulesFile::TReload start = rules->Reload(); !start.Status.empty())
      log.AddRulesEvent(start);
    TPaymentTerminal terminal;
    // The terminal takes its info file name from Edit21 after the values file is applied, so that
    // file can set it.
    terminal.UpdateInfoFileName(values.Text("Edit21"));
    // Listeners read the tab values through this snapshot by pointer; it lives in this block,
    // longer than server.
    TValuesSnapshot tabs;
    tabs.Update(values);

    TTlsFiles tls;
    tls.CertificateFile = certificateFile.empty() ? programFolder / "server.cer"
                                                  : std::filesystem::path(certificateFile);
    tls.KeyFile = keyFile.empty() ? programFolder / "server.key" : std::filesystem::path(keyFile);
    // The lambda reads passPhrase by reference when a key is loaded; every start that can need it
    // runs before the phrase is overwritten below.
    tls.PassPhrase = [&passPhrase] { return passPhrase; };

    // Ownership of the rules moves into the server here; the other parts are borrowed and outlive
    // it in this block.
    TServerParts parts{
        .ProgramFolder = programFolder,
        .Rules = std::move(rules),
        .Tabs = &tabs,
        .Terminal = &terminal,
        .AddLogLine = [&log](const std::string& text) { log.AddLogLine(text); },
        .ListenerOptions = {.TextBudget = &textBudget, .LargeDocuments = &largeDocuments}};
    // Without the control port nothing is recorded for it.
    if (adminPort) parts.Control = std::make_unique<TControlState>(journal);
    // Events are wanted only for the JSON log; the text log gets the window's lines through
    // AddLogLine.
    if (format == TServeLog::TFormat::JsonLines)
      parts.EventSink = [&log, &slots](TListenerKind kind) -> TServerEventSink {
        // The sink factory is called per listener kind; find_if always finds a slot, since the
        // slots cover all three kinds.
        const TListenerSlot& slot = *std::find_if(
            slots.begin(), slots.end(), [kind](const TListenerSlot& s) { return s.Kind == kind; });
        // The shared BoundPort is captured rather than its value, so each event reads the port
        // that is bound at that moment.
        return [&log, name = std::string(slot.Name), port = slot.BoundPort](
                   const TServerEvent& event) { log.AddEvent(name, port->load(), event); };
      };
    TServerAssembly server(std::move(parts));
    // A changed or broken rules file is logged at once, not at the next request: the
    // text log has its status line and warnings, the JSON log a "rules" event.
    server.WatchRules([&log](const TRulesFile::TReload& reload) { log.AddRulesEvent(reload); });
    // HTTPS first: its certificate and key are read before its port is opened, so
    // a bad file stops the program before anything listens; the control port before
    // them, as it refuses an open address without a token.
    std::string failure;
    if (adminPort) {
      // Started before any listener, so a refused address without a token stops the program before
      // a listener opens.
      admin.Port = *adminPort;
      admin.TokenFile = adminTokenFile;
      try {
        server.StartControlPort(admin, tls);
      } catch (const std::exception& error) {
        failure = error.what();
      }
    }
    // The order is HTTPS, HTTP, then TCP; after the first failure the remaining slots are skipped.
    for (auto index : {2, 1, 0}) {
      TListenerSlot& slot = slots[index];
      if (!slot.Port || !failure.empty()) continue;
      TListener& listener = server.Listener(slot.Kind);
      try {
        *slot.BoundPort = *slot.Port;
        listener.Start(*slot.Port, slot.Kind == TListenerKind::Https ? tls : TTlsFiles{});
        *slot.BoundPort = listener.Port();
      } catch (const std::exception& error) {
        failure = error.what();
      }
    }
    // All starts that could read the key are done, so the phrase's bytes are overwritten in
    // memory.
    OPENSSL_cleanse(passPhrase.data(), passPhrase.size());
    if (!failure.empty()) {
      std::cerr << failure << "\n";
      exitCode = kExitStart;
    } else {
      // For example "listening tcp=5000 https=43123 admin=8080"; std::endl flushes it at once for
      // a pipeline waiting on standard error.
      std::string ready = "listening";
      for (const TListenerSlot& slot : slots)
        if (slot.Port)
          ready += std::string(" ") + slot.Name + "=" + std::to_string(*slot.BoundPort);
      if (adminPort) ready += " admin=" + std::to_string(server.ControlPort()->Port());
      std::cerr << ready << std::endl;
      int signal = 0;
      // The signals are blocked in every thread, so they are only taken here, synchronously; which
      // one came does not matter.
      sigwait(&stopSignals, &signal);
      if (drainMs > 0) {
        // Closed listening sockets fail a readiness probe at once, so no new work comes.
        for (TListenerSlot& slot : slots)
          if (slot.Port) server.Listener(slot.Kind).StopAccepting();
        // The steady clock keeps the deadline unaffected by changes of the wall clock.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(drainMs);
        auto busy = [&] {
          std::size_t count = 0;
          for (const TListenerSlot& slot : slots)
            if (slot.Port) count += server.Listener(slot.Kind).BusyConnections();
          return count;
        };
        // This polls every 20 ms until no connection is busy or the deadline passes; with --drain
        // 5000 it waits at most about 5 s.
        while (busy() > 0 && std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    // As the window's Stop: listening sockets and connections close, payment waits end.
    server.StopControlPort();
    // The control port stops first, then the listeners and payment waits.
    server.Stop();
    // Each started listener gets up to 1.5 s, so with all three the wait can reach about 4.5 s.
    for (TListenerSlot& slot : slots)
      if (slot.Port)
        server.Listener(slot.Kind).WaitConnectionsEnded(std::chrono::milliseconds(1500));
  }
  // Standard output is left open; a log file is closed only after the block, once the log's
  // destructor has written and flushed the last lines.
  if (logOut != stdout) std::fclose(logOut);
  // 0 after a stop by signal, 2 after a failed start.
  return exitCode;
}
