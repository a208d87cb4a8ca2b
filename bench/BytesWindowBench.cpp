// The client's bytes window on a 16 MiB TCP reply: the window is open while the
// exchange runs, then shows the reply's million rows; each repaint of its tables at
// places from the top to the end is timed, and the median and the worst are told.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BytesWindow.h"
#include "FrameReceiver.h"
#include "OffscreenBenchMain.h"
#include "ReplyPeer.h"
#include "WindowHolds.h"
#include "client_main.h"

namespace {

// A frame of 16 MiB with a stray byte before it and a byte that is not UTF-8 near
// its end, so that the window has notes to place besides its rows.
std::string MakeFrame() {
  std::string text = "<package>";
  const std::string item = "<item><id>1</id><value>2.5</value></item>";
  while (text.size() + item.size() + 32 < kDefaultFrameLimit) text += item;
  text += "<n>caf\xE9</n></package>";
  return "z\x02" + text + "\x03";
}

double Milliseconds(qint64 nanoseconds) {
  return static_cast<double>(nanoseconds) / 1e6;
}

double Median(std::vector<qint64> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  const qint64 twice =
      values.size() % 2 == 1 ? 2 * values[middle] : values[middle - 1] + values[middle];
  return Milliseconds(twice) / 2;
}

void BM_BytesWindowRepaint(benchmark::State& state) {
  TReplyPeer peer(MakeFrame());
  std::vector<qint64> repaints;     // wall-clock, every repaint of every round
  std::vector<qint64> repaintsCpu;  // the window thread's CPU time of the same
  qint64 longestHold = 0;
  qint64 longestHoldCpu = 0;  // while the exchange ran and the window took it
  qint64 shownRows = 0;
  {
    TForm1 form(std::filesystem::temp_directory_path() / "bytes-window-bench-no-samples",
                QLocale::c());
    std::string failure;
    form.SetMessageHook([&failure](const QString& message) { failure = message.toStdString(); });
    form.show();
    form.findChild<QLineEdit*>(QStringLiteral("Edit2"))->setText(QString::number(peer.Port()));
    form.findChild<QLineEdit*>(QStringLiteral("Edit40"))->setText(QStringLiteral("0"));
    form.findChild<QPlainTextEdit*>(QStringLiteral("Memo1"))->setPlainText(QStringLiteral("<q/>"));
    form.findChild<QPushButton*>(QStringLiteral("Button2"))->click();
    while (form.ExchangeRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Open before the exchange, as an operator who wants to see its bytes does; closed
    // again for the rounds without it, which give the hold of the reply pane alone.
    const bool windowOpen = state.range(0) != 0;
    form.findChild<QAction*>(QStringLiteral("ViewBytesAction"))->trigger();
    auto* window = form.findChild<TBytesWindow*>(QStringLiteral("BytesWindow"));
    if (!windowOpen) window->close();
    auto* received = window->findChild<QTableView*>(QStringLiteral("ReceivedRows"));
    auto* sent = window->findChild<QTableView*>(QStringLiteral("SentRows"));
    auto* send = form.findChild<QPushButton*>(QStringLiteral("Button1"));

    for (auto _ : state) {
      // The longest hold of the window's thread, the bytes window taking the exchange
      // included.
      const qint64 took = ClickAndTimeHolds(
          *send, [&] { return form.ExchangeRunning(); },
          [&](qint64 wall, qint64 cpu) {
            longestHold = std::max(longestHold, wall);
            longestHoldCpu = std::max(longestHoldCpu, cpu);
          });
      QCoreApplication::processEvents();
      state.SetIterationTime(static_cast<double>(took) / 1e9);
      shownRows = received->model()->rowCount();
      if (!failure.empty() || (windowOpen && shownRows < 1000000)) {
        state.SkipWithError(("the reply's rows are not shown " + failure).c_str());
        break;
      }
      if (!windowOpen) continue;

      QScrollBar* scroll = received->verticalScrollBar();
      for (int step = 0; step <= 20; ++step) {
        QElapsedTimer repaint;
        repaint.start();
        const qint64 cpu = ThreadCpuNow();
        scroll->setValue(static_cast<int>(static_cast<qint64>(scroll->maximum()) * step / 20));
        received->viewport()->repaint();
        sent->viewport()->repaint();
        QCoreApplication::processEvents();
        repaints.push_back(repaint.nsecsElapsed());
        repaintsCpu.push_back(ThreadCpuNow() - cpu);
      }
    }
    form.findChild<QPushButton*>(QStringLiteral("Button3"))->click();
  }
  state.counters["repaint_median_ms"] = Median(repaints);
  state.counters["repaint_worst_ms"] =
      repaints.empty() ? 0 : Milliseconds(*std::max_element(repaints.begin(), repaints.end()));
  state.counters["repaint_cpu_median_ms"] = Median(repaintsCpu);
  state.counters["repaint_cpu_worst_ms"] =
      repaintsCpu.empty() ? 0
                          : Milliseconds(*std::max_element(repaintsCpu.begin(), repaintsCpu.end()));
  state.counters["exchange_hold_ms"] = Milliseconds(longestHold);
  state.counters["exchange_hold_cpu_ms"] = Milliseconds(longestHoldCpu);
  state.counters["rows"] = static_cast<double>(shownRows);
}
BENCHMARK(BM_BytesWindowRepaint)
    ->ArgNames({"window"})
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunOffscreenBenchmarks(argc, argv);
}
