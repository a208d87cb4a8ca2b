// How the window's thread keeps up while connection threads flood the log: the
// time to put one drained batch into the log pane, a 10 MiB exchange, single
// lines of 1 to 16 MiB with and without break chances (also while the window is
// resized), and how long a queued call waits on the window's thread while
// clients exchange frames without pause.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>

#include <boost/asio.hpp>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FrameReceiver.h"
#include "MessageEnvelope.h"
#include "PaymentTerminal.h"
#include "TempDir.h"
#include "server_main.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// A batch of lines of typical request length into a pane that is already full.
void BM_DrainLogBatch(benchmark::State& state) {
  TTempDir folder;
  TPaymentTerminal terminal;
  TForm1 form(terminal, folder.Path());
  const std::size_t keep = form.LogBook().Limits().Lines;
  for (std::size_t i = 0; i < keep; ++i)
    form.LogBook().AddLogLine("    <item>filler line " + std::to_string(i) + "</item>");
  form.DrainLog();
  const auto lines = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < lines; ++i)
      form.LogBook().AddLogLine("    <card>0009000000000000004D00000000B46B41FE</card>");
    state.ResumeTiming();
    form.DrainLog();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines));
}
BENCHMARK(BM_DrainLogBatch)
    ->Arg(100)
    ->Arg(499)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond);

// A text of about `bytes` in lines of a typical reply's length.
std::string ManyLines(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 64);
  for (std::size_t i = 0; text.size() < bytes; ++i)
    text += "    <item><id>" + std::to_string(i) + "</id><count>1</count></item>\r\n";
  return text;
}

// One exchange of 10 MiB: request and reply of 5 MiB each, then drawn.
void BM_DrainLargeExchange(benchmark::State& state) {
  TTempDir folder;
  TPaymentTerminal terminal;
  TForm1 form(terminal, folder.Path());
  form.show();
  const std::string half = ManyLines(5 << 20);
  const std::string kRequestBar = "----------";
  const std::string kReplyBar = "==========";
  for (auto _ : state) {
    state.PauseTiming();
    for (const std::string* text :
         {&kRequestBar, &half, &kRequestBar, &kReplyBar, &half, &kReplyBar})
      form.LogBook().AddLogLine(*text);
    state.ResumeTiming();
    form.DrainLog();
    form.repaint();
  }
}
BENCHMARK(BM_DrainLargeExchange)->Unit(benchmark::kMillisecond)->UseRealTime();

// One logged line of range(0) MiB, with break chances (words) when range(1) is 1,
// drained and drawn; with range(2) the window is then resized twice and drawn
// each time. worst_ms is the longest single step on the window's thread.
void BM_LongLine(benchmark::State& state) {
  TTempDir folder;
  TPaymentTerminal terminal;
  TForm1 form(terminal, folder.Path());
  form.show();
  const auto bytes = static_cast<std::size_t>(state.range(0)) << 20;
  std::string line;
  if (state.range(1) != 0) {
    line.reserve(bytes);
    while (line.size() < bytes) line += "userdata ";
  } else {
    line.assign(bytes, 'x');
  }
  QElapsedTimer clock;
  double worst = 0;
  auto step = [&](auto&& action) {
    clock.start();
    action();
    worst = std::max(worst, static_cast<double>(clock.nsecsElapsed()) / 1e6);
  };
  for (auto _ : state) {
    state.PauseTiming();
    form.LogBook().AddLogLine(line);
    state.ResumeTiming();
    step([&] {
      form.DrainLog();
      form.repaint();
    });
    if (state.range(2) != 0) {
      for (QSize size : {QSize(1028, 715), QSize(828, 515)}) {
        step([&] {
          form.resize(size);
          form.repaint();
        });
      }
    }
  }
  state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_LongLine)
    ->ArgsProduct({{1, 4, 16}, {0, 1}, {0, 1}})
    ->ArgNames({"MiB", "breaks", "resize"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Clients that send GetCard frames and read the replies until told to stop;
// with a rate, all of them together send about that many per second.
class TLoadClients {
 public:
  TLoadClients(int port, int count, int ratePerSecond = 0) {
    if (ratePerSecond > 0) fPause = std::chrono::microseconds(1000000LL * count / ratePerSecond);
    for (int i = 0; i < count; ++i) fThreads.emplace_back([this, port] { Run(port); });
  }
  ~TLoadClients() {
    fStop = true;
    for (std::thread& thread : fThreads) thread.join();
  }
  std::int64_t Exchanges() const { return fExchanges; }

 private:
  void Run(int port) {
    TMessageBuilder builder("GetCard", "1.0", true);
    builder.Parameters().Add("pos", "1");
    const std::string frame = EncodeFrame(builder.Text("load"));
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect(
        tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)), error);
    std::string buffer;
    while (!error && !fStop) {
      asio::write(socket, asio::buffer(frame), error);
      if (error) break;
      const std::size_t size = asio::read_until(socket, asio::dynamic_buffer(buffer), kEtx, error);
      if (error) break;
      buffer.erase(0, size);
      ++fExchanges;
      if (fPause.count() > 0) std::this_thread::sleep_for(fPause);
    }
  }

  std::chrono::microseconds fPause{0};
  std::atomic<bool> fStop{false};
  std::atomic<std::int64_t> fExchanges{0};
  std::vector<std::thread> fThreads;
};

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int FindFreePort() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

// The window with its TCP listener started on a free port, for clients to load.
class TServingWindow {
 public:
  explicit TServingWindow(bool shown) : fForm(fTerminal, fFolder.Path()) {
    if (shown) fForm.show();
    fForm.ShowMessage = [](const QString&) {};
    fPort = FindFreePort();
    fForm.findChild<QLineEdit*>("Edit1")->setText(QString::number(fPort));
    fForm.findChild<QPushButton*>("Button1")->click();
  }
  // False, and the benchmark told, when the listener did not start.
  bool Started(benchmark::State& state) const {
    if (fForm.Listener(TListenerKind::Tcp).Active()) return true;
    state.SkipWithError("the TCP listener did not start");
    return false;
  }
  TForm1& Form() { return fForm; }
  int Port() const { return fPort; }

 private:
  TTempDir fFolder;
  TPaymentTerminal fTerminal;
  TForm1 fForm;
  int fPort = 0;
};

// One iteration: a call queued to the window's thread until it runs, while the
// log timer drains what the clients' exchanges log; range(0) clients, and with
// range(1) the window shown, so that the pane is drawn as well.
void BM_UiLatencyUnderLoad(benchmark::State& state) {
  TServingWindow window(state.range(1) != 0);
  if (!window.Started(state)) return;
  TForm1& form = window.Form();
  TLoadClients clients(window.Port(), static_cast<int>(state.range(0)));
  double worst = 0;
  QElapsedTimer clock;
  for (auto _ : state) {
    bool done = false;
    clock.start();
    QMetaObject::invokeMethod(
        &form, [&done] { done = true; }, Qt::QueuedConnection);
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    worst = std::max(worst, static_cast<double>(clock.nsecsElapsed()) / 1e6);
  }
  state.counters["worst_ms"] = worst;
  state.counters["exchanges_per_s"] =
      benchmark::Counter(static_cast<double>(clients.Exchanges()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UiLatencyUnderLoad)
    ->ArgsProduct({{1, 4, 16, 50}, {0, 1}})
    ->ArgNames({"clients", "shown"})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

// One iteration: one second of the window's event loop while range(0) clients
// exchange frames (range(1) per second in all, or as fast as they can with 0),
// the window shown. ui_cpu_share is the share of one core that
// the window's thread used: draining the log, drawing, the status line.
void BM_UiCpuUnderLoad(benchmark::State& state) {
  TServingWindow window(true);
  if (!window.Started(state)) return;
  TLoadClients clients(window.Port(), static_cast<int>(state.range(0)),
                       static_cast<int>(state.range(1)));
  double busy = 0;
  double elapsed = 0;
  for (auto _ : state) {
    QElapsedTimer run;
    run.start();
    const double threadStart = ThreadCpuSeconds();
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    busy += ThreadCpuSeconds() - threadStart;
    elapsed += static_cast<double>(run.nsecsElapsed()) / 1e9;
  }
  state.counters["ui_cpu_share"] = busy / elapsed;
  state.counters["exchanges_per_s"] =
      benchmark::Counter(static_cast<double>(clients.Exchanges()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UiCpuUnderLoad)
    ->Args({1, 40})
    ->Args({50, 400})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({16, 0})
    ->Args({50, 0})
    ->ArgNames({"clients", "per_s"})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One iteration: what one log tick costs the window's thread under load: 50 ms
// of the clients' exchanges, then one drain and one drawing of the window.
// worst_ms is the longest; the rest of a queued call's wait is the system
// sharing two cores among the clients' and connections' threads.
void BM_DrainTickUnderLoad(benchmark::State& state) {
  TServingWindow window(true);
  if (!window.Started(state)) return;
  TForm1& form = window.Form();
  TLoadClients clients(window.Port(), static_cast<int>(state.range(0)));
  QElapsedTimer clock;
  double worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    state.ResumeTiming();
    clock.start();
    form.DrainLog();
    form.repaint();
    worst = std::max(worst, static_cast<double>(clock.nsecsElapsed()) / 1e6);
  }
  state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_DrainTickUnderLoad)
    ->Arg(1)
    ->Arg(16)
    ->Arg(50)
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
