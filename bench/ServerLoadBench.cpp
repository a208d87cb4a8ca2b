// Requests per second and latency of the server's framed TCP and HTTP listeners in
// front of the real request handler, next to a bare framed echo server, at 1 and 50
// connections. Each connection sends a request and waits for its reply, in a loop.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "Composers.h"
#include "EchoBaseline.h"
#include "FrameReceiver.h"
#include "Listeners.h"
#include "LogBook.h"
#include "MessageEnvelope.h"
#include "PaymentTerminal.h"
#include "ReplyRules.h"
#include "ServerTabs.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using TClock = std::chrono::steady_clock;

constexpr auto kRunTime = std::chrono::seconds(3);

// A Bill of about 700 bytes, as the client composes it in the compact form.
std::string LoadRequest(const std::string& userData = "bench-user-data-0123456789") {
  TComposeContext context;
  context.Values.Texts = {{"Edit9", "1"}, {"Edit11", "2"}, {"Edit_UserData", userData}};
  context.Values.Checks = {{"CheckBox1", false}};
  return ComposeBill(context);
}

// A reply of the same size, stored as the response file.
std::string StoredReply() {
  TMessageBuilder builder("Result", "1.0", true);
  TMessageElement parameters = builder.Parameters();
  parameters.Add("result", "0");
  for (int i = 0; i < 12; ++i) parameters.Add("note" + std::to_string(i), "stored reply text");
  return builder.Text("bench-user-data-0123456789");
}

// 100 rules for the Bill of LoadRequest, each with a condition; only the last
// matches, and answers with the same text as the response file.
void WriteHundredRules(const std::filesystem::path& folder) {
  std::ofstream(folder / "Bill.Rule.xml", std::ios::binary) << StoredReply();
  std::ofstream rules(folder / "rules.xml", std::ios::binary);
  rules << "<rules>\n";
  for (int i = 1; i < 100; ++i)
    rules << "  <rule name=\"rule " << i << "\" message=\"Bill\" when=\"/package/parameters/"
          << "pos = 'till " << i << "'\" result=\"87\"/>\n";
  rules << "  <rule name=\"rule 100\" message=\"Bill\" when=\"/package/parameters/items\">"
        << "<reply file=\"Bill.Rule.xml\"/></rule>\n</rules>\n";
}

// The program folder with the response file, and the window's log book taken as the window does.
class TServerUnderLoad {
 public:
  // handler: HandleRequest unless given; logging: whether the log sink is attached.
  // withRules: the hundred rules of WriteHundredRules decide every request.
  explicit TServerUnderLoad(TListenerKind kind, TRequestHandler handler = HandleRequest,
                            bool logging = true, bool withRules = false) {
    char pattern[] = "/tmp/serverload-XXXXXX";
    fFolder = mkdtemp(pattern);
    std::ofstream(fFolder / "Bill.Result.xml", std::ios::binary) << StoredReply();
    if (withRules) {
      WriteHundredRules(fFolder);
      fRules = std::make_unique<TRulesFile>(std::vector<std::filesystem::path>{fFolder});
      fRules->ReadNow();
    }
    fTabs.Update(ServerTabDefaults());
    TServerContext context;
    context.ProgramFolder = fFolder;
    context.Tabs = &fTabs;
    context.Terminal = &fTerminal;
    context.Rules = fRules.get();
    if (logging) context.AddLogLine = [this](const std::string& text) { fLog.AddLogLine(text); };
    if (withRules) {
      TServerContext probe = context;
      probe.AddLogLine = nullptr;
      probe.Listener = "tcp";
      HandleRequest(LoadRequest(), probe);
      if (probe.RuleOutcome.Rule != "rule 100")
        std::cerr << "the hundredth rule does not decide the request\n";
    }
    fListener = std::make_unique<TListener>(kind, context, std::move(handler));
    fListener->Start(0);
    fDrainer = std::thread([this] {
      while (!fDone) {
        fLines += fLog.Take().Added;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  ~TServerUnderLoad() {
    fListener->Stop();
    fListener->WaitConnectionsEnded(std::chrono::seconds(5));
    fDone = true;
    fDrainer.join();
    std::filesystem::remove_all(fFolder);
  }
  int Port() const { return fListener->Port(); }

 private:
  std::filesystem::path fFolder;
  TValuesSnapshot fTabs;
  TPaymentTerminal fTerminal;
  TLogBook fLog;
  std::unique_ptr<TRulesFile> fRules;
  std::unique_ptr<TListener> fListener;
  std::atomic<bool> fDone{false};
  std::size_t fLines = 0;
  std::thread fDrainer;
};

// One blocking connection of the load generator.
class TLoadConnection {
 public:
  TLoadConnection(int port, bool http) : fSocket(fIo), fHttp(http) {
    fSocket.connect(
        tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)));
    fSocket.set_option(tcp::no_delay(true));
  }

  // Sends the request and reads its whole reply; false when the exchange failed.
  bool Exchange(const std::string& wire) {
    boost::system::error_code ec;
    asio::write(fSocket, asio::buffer(wire), ec);
    if (ec) return false;
    return fHttp ? ReadHttpReply() : ReadFrame();
  }

 private:
  bool Fill() {
    char block[16384];
    boost::system::error_code ec;
    std::size_t size = fSocket.read_some(asio::buffer(block), ec);
    if (ec) return false;
    fBuffer.append(block, size);
    return true;
  }
  bool ReadFrame() {
    for (;;) {
      std::size_t etx = fBuffer.find('\x03');
      if (etx != std::string::npos) {
        fBuffer.erase(0, etx + 1);
        return true;
      }
      if (!Fill()) return false;
    }
  }
  bool ReadHttpReply() {
    std::size_t headerEnd;
    while ((headerEnd = fBuffer.find("\r\n\r\n")) == std::string::npos)
      if (!Fill()) return false;
    if (fBuffer.compare(0, 12, "HTTP/1.1 200") != 0) return false;
    std::size_t field = fBuffer.find("Content-Length: ");
    if (field == std::string::npos || field > headerEnd) return false;
    std::size_t total = headerEnd + 4 + std::stoul(fBuffer.substr(field + 16));
    while (fBuffer.size() < total)
      if (!Fill()) return false;
    fBuffer.erase(0, total);
    return true;
  }

  asio::io_context fIo;
  tcp::socket fSocket;
  bool fHttp;
  std::string fBuffer;
};

struct TLoadResult {
  std::size_t Requests = 0;
  std::size_t Failures = 0;
  double Seconds = 0;
  std::vector<double> Latencies;  // microseconds
};

TLoadResult RunLoad(int port, bool http, int connections) {
  const std::string request = LoadRequest();
  const std::string wire =
      http ? "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
             "Content-Length: " +
                 std::to_string(request.size()) + "\r\n\r\n" + request
           : EncodeFrame(request);
  std::vector<TLoadResult> parts(connections);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  TClock::time_point end;
  for (int c = 0; c < connections; ++c)
    threads.emplace_back([&, c] {
      TLoadConnection connection(port, http);
      while (!go) std::this_thread::yield();
      TLoadResult& part = parts[c];
      part.Latencies.reserve(200000);
      while (TClock::now() < end) {
        auto start = TClock::now();
        if (!connection.Exchange(wire)) {
          ++part.Failures;
          return;
        }
        part.Latencies.push_back(
            std::chrono::duration<double, std::micro>(TClock::now() - start).count());
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // every connection accepted
  auto start = TClock::now();
  end = start + kRunTime;
  go = true;
  for (auto& thread : threads) thread.join();
  TLoadResult total;
  total.Seconds = std::chrono::duration<double>(TClock::now() - start).count();
  for (TLoadResult& part : parts) {
    total.Failures += part.Failures;
    total.Latencies.insert(total.Latencies.end(), part.Latencies.begin(), part.Latencies.end());
  }
  total.Requests = total.Latencies.size();
  std::sort(total.Latencies.begin(), total.Latencies.end());
  return total;
}

void Report(benchmark::State& state, const TLoadResult& result) {
  auto percentile = [&](double p) {
    if (result.Latencies.empty()) return 0.0;
    return result.Latencies[static_cast<std::size_t>(p * (result.Latencies.size() - 1))];
  };
  state.counters["req_per_s"] = static_cast<double>(result.Requests) / result.Seconds;
  state.counters["p50_us"] = percentile(0.50);
  state.counters["p99_us"] = percentile(0.99);
  state.counters["failures"] = static_cast<double>(result.Failures);
  if (result.Failures > 0) state.SkipWithError("exchanges failed");
}

void BM_TcpListener(benchmark::State& state) {
  TServerUnderLoad server(TListenerKind::Tcp);
  for (auto _ : state)
    Report(state, RunLoad(server.Port(), false, static_cast<int>(state.range(0))));
}

void BM_HttpListener(benchmark::State& state) {
  TServerUnderLoad server(TListenerKind::Http);
  for (auto _ : state)
    Report(state, RunLoad(server.Port(), true, static_cast<int>(state.range(0))));
}

// The listener alone: the request comes back as the reply, nothing is logged.
void BM_TcpListenerEchoOnly(benchmark::State& state) {
  TServerUnderLoad server(
      TListenerKind::Tcp, [](const std::string& text, TServerContext&) { return text; }, false);
  for (auto _ : state)
    Report(state, RunLoad(server.Port(), false, static_cast<int>(state.range(0))));
}

// The request handler without the log.
void BM_TcpListenerNoLog(benchmark::State& state) {
  TServerUnderLoad server(TListenerKind::Tcp, HandleRequest, false);
  for (auto _ : state)
    Report(state, RunLoad(server.Port(), false, static_cast<int>(state.range(0))));
}

// As BM_TcpListener, with a rules file of 100 rules of which the last decides.
void BM_TcpListenerHundredRules(benchmark::State& state) {
  TServerUnderLoad server(TListenerKind::Tcp, HandleRequest, true, true);
  for (auto _ : state)
    Report(state, RunLoad(server.Port(), false, static_cast<int>(state.range(0))));
}

void BM_TcpEchoBaseline(benchmark::State& state) {
  TEchoBaseline server;
  for (auto _ : state)
    Report(state, RunLoad(server.Port(), false, static_cast<int>(state.range(0))));
}

// HandleRequest alone on one thread with the same request: answered from the
// response file (first argument 1) or, without one, checked and composed (0); the
// second argument, when given, is the userdata's size in MiB, which a composed
// reply carries back.
void BM_HandleRequestAlone(benchmark::State& state) {
  char pattern[] = "/tmp/serverload-XXXXXX";
  std::filesystem::path folder = mkdtemp(pattern);
  if (state.range(0) != 0)
    std::ofstream(folder / "Bill.Result.xml", std::ios::binary) << StoredReply();
  TValuesSnapshot tabs;
  tabs.Update(ServerTabDefaults());
  TPaymentTerminal terminal;
  TServerContext context;
  context.ProgramFolder = folder;
  context.Tabs = &tabs;
  context.Terminal = &terminal;
  const std::string request =
      state.range(1) > 0
          ? LoadRequest(std::string(static_cast<std::size_t>(state.range(1)) << 20, 'x'))
          : LoadRequest();
  for (auto _ : state) benchmark::DoNotOptimize(HandleRequest(request, context));
  std::filesystem::remove_all(folder);
}

// HandleRequest alone with the hundred rules, the last of which decides (argument 1),
// or with the rules looked for in a folder that holds none (0), as the programs do.
void BM_HandleRequestHundredRules(benchmark::State& state) {
  char pattern[] = "/tmp/serverload-XXXXXX";
  std::filesystem::path folder = mkdtemp(pattern);
  if (state.range(0) != 0)
    WriteHundredRules(folder);
  else
    std::ofstream(folder / "Bill.Result.xml", std::ios::binary) << StoredReply();
  TRulesFile rules(std::vector<std::filesystem::path>{folder});
  rules.ReadNow();
  TValuesSnapshot tabs;
  tabs.Update(ServerTabDefaults());
  TPaymentTerminal terminal;
  TServerContext context;
  context.ProgramFolder = folder;
  context.Tabs = &tabs;
  context.Terminal = &terminal;
  context.Rules = &rules;
  context.Listener = "tcp";
  const std::string request = LoadRequest();
  for (auto _ : state) benchmark::DoNotOptimize(HandleRequest(request, context));
  std::filesystem::remove_all(folder);
}

// interface-serve, started by run_server_bench.sh with the same response file and
// its text log going to a file; its TCP port comes in KIT_SERVE_TCP_PORT.
void BM_InterfaceServe(benchmark::State& state, int port) {
  for (auto _ : state) Report(state, RunLoad(port, false, static_cast<int>(state.range(0))));
}

}  // namespace

BENCHMARK(BM_HandleRequestAlone)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({0, 10})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandleRequestHundredRules)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TcpEchoBaseline)
    ->Arg(1)
    ->Arg(50)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_TcpListener)->Arg(1)->Arg(50)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_TcpListenerHundredRules)
    ->Arg(1)
    ->Arg(50)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_TcpListenerEchoOnly)
    ->Arg(1)
    ->Arg(50)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_TcpListenerNoLog)
    ->Arg(1)
    ->Arg(50)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_HttpListener)->Arg(1)->Arg(50)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// --print-request: the request text, for other load generators.
// --print-reply: the stored reply, for a server started outside (interface-serve).
// --serve-http: our HTTP listener with the handler and log, until SIGTERM; prints its port.
int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--print-request") {
    std::cout << LoadRequest();
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "--print-reply") {
    std::cout << StoredReply();
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "--serve-http") {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    TServerUnderLoad server(TListenerKind::Http);
    std::cout << server.Port() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    return 0;
  }
  if (const char* port = std::getenv("KIT_SERVE_TCP_PORT"))
    benchmark::RegisterBenchmark("BM_InterfaceServe", BM_InterfaceServe, std::atoi(port))
        ->Arg(1)
        ->Arg(50)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
