// A big TCP reply through the client window: from the click on "Send - Receive" to
// the reply in the pane, and the longest time the window's thread was held while the
// pane filled, scrolled through the reply and resized with the window.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include "ClientPrepare.h"
#include "FrameReceiver.h"
#include "OffscreenBenchMain.h"
#include "PaneView.h"
#include "ReplyPane.h"
#include "ReplyPeer.h"
#include "WindowHolds.h"
#include "client_main.h"

namespace {

enum TShape { OneLine = 0, Indented = 1, OneLineReindented = 2 };

// A reply just under size bytes (the frame limit is 16 MiB): one line, or laid out
// with two blanks per level and CR LF.
std::string MakeReply(std::size_t size, bool indented) {
  const std::string item = indented
                               ? "    <item>\r\n      <id>1</id>\r\n      <value>2.5</value>\r\n"
                                 "    </item>\r\n"
                               : "<item><id>1</id><value>2.5</value></item>";
  const std::string head = indented ? "<package>\r\n  <items>\r\n" : "<package><items>";
  const std::string tail = indented ? "  </items>\r\n</package>" : "</items></package>";
  std::string reply = head;
  while (reply.size() + item.size() + tail.size() < size - 16) reply += item;
  return reply + tail;
}

double Milliseconds(qint64 nanoseconds) {
  return static_cast<double>(nanoseconds) / 1e6;
}

// The longest hold seen: wall-clock time and the window thread's CPU time.
struct THold {
  qint64 Wall = 0;
  qint64 Cpu = 0;
  void Take(qint64 wall, qint64 cpu) {
    Wall = std::max(Wall, wall);
    Cpu = std::max(Cpu, cpu);
  }
};

// Runs action on the window's thread and takes how long it held that thread, the
// paint it asked for included.
template <class TAction>
void MeasureHold(THold& hold, TReplyPane* pane, TAction action) {
  QElapsedTimer clock;
  clock.start();
  const qint64 cpu = ThreadCpuNow();
  action();
  pane->viewport()->repaint();
  QCoreApplication::processEvents();
  hold.Take(clock.nsecsElapsed(), ThreadCpuNow() - cpu);
}

void BM_ShowBigReply(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
  const auto shape = static_cast<TShape>(state.range(1));
  const std::string reply = MakeReply(std::min(size, kDefaultFrameLimit), shape == Indented);
  TReplyPeer peer("\x02" + reply + "\x03");
  THold fill;
  THold scroll;
  THold resize;
  double shownChars = 0;
  {
    TForm1 form(std::filesystem::temp_directory_path() / "client-big-reply-bench-no-samples",
                QLocale::c());
    form.resize(925, 724);
    form.show();
    form.findChild<QLineEdit*>(QStringLiteral("Edit2"))->setText(QString::number(peer.Port()));
    form.findChild<QLineEdit*>(QStringLiteral("Edit40"))->setText(QStringLiteral("0"));
    form.findChild<QCheckBox*>(QStringLiteral("CheckBox2"))->setChecked(shape == OneLineReindented);
    form.findChild<QPlainTextEdit*>(QStringLiteral("Memo1"))->setPlainText(QStringLiteral("<q/>"));
    auto* send = form.findChild<QPushButton*>(QStringLiteral("Button1"));
    auto* pane = form.findChild<TReplyPane*>(QStringLiteral("Memo2"));
    form.findChild<QPushButton*>(QStringLiteral("Button2"))->click();
    while (form.ExchangeRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    for (auto _ : state) {
      // The longest hold of the window's thread while the reply comes in.
      const qint64 took = ClickAndTimeHolds(
          *send, [&] { return form.ExchangeRunning(); },
          [&](qint64 wall, qint64 cpu) { fill.Take(wall, cpu); });
      // The first paint of the reply belongs to filling the pane.
      MeasureHold(fill, pane, [] {});
      state.SetIterationTime(static_cast<double>(took) / 1e9);
      shownChars = static_cast<double>(pane->Text().size());
      if (pane->Text().isEmpty()) state.SkipWithError("no reply shown");

      QScrollBar* vertical = pane->verticalScrollBar();
      QScrollBar* horizontal = pane->horizontalScrollBar();
      for (int step = 0; step <= 20; ++step) {
        MeasureHold(scroll, pane, [&] {
          vertical->setValue(vertical->maximum() / 20 * step);
          horizontal->setValue(horizontal->maximum() / 20 * step);
        });
      }
      for (const QSize size : {QSize(600, 500), QSize(1400, 1000), QSize(925, 724)}) {
        MeasureHold(resize, pane, [&] {
          form.resize(size);
          QCoreApplication::processEvents();
        });
      }
    }
    form.findChild<QPushButton*>(QStringLiteral("Button3"))->click();
  }
  state.counters["fill_hold_ms"] = Milliseconds(fill.Wall);
  state.counters["fill_cpu_ms"] = Milliseconds(fill.Cpu);
  state.counters["scroll_hold_ms"] = Milliseconds(scroll.Wall);
  state.counters["scroll_cpu_ms"] = Milliseconds(scroll.Cpu);
  state.counters["resize_hold_ms"] = Milliseconds(resize.Wall);
  state.counters["resize_cpu_ms"] = Milliseconds(resize.Cpu);
  state.counters["shown_chars"] = shownChars;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ShowBigReply)
    ->ArgNames({"MiB", "shape"})
    ->ArgsProduct({{1, 4, 16}, {OneLine, Indented, OneLineReindented}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The worker's share of the above: decoding the reply and indexing it for the pane.
void BM_MakeReplyView(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
  const std::string reply =
      MakeReply(std::min(size, kDefaultFrameLimit), state.range(1) == Indented);
  for (auto _ : state) benchmark::DoNotOptimize(MakePaneView(PaneTextOf(reply)).LineCount());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_MakeReplyView)
    ->ArgNames({"MiB", "shape"})
    ->ArgsProduct({{16}, {OneLine, Indented}})
    ->Unit(benchmark::kMillisecond);

// Find next in the reply pane runs on the window's thread: a needle that is not in a
// 16 MiB reply reads all of it, twice (from the selection on, then from the top).
void BM_FindMissingInReply(benchmark::State& state) {
  const TPaneView view =
      MakePaneView(PaneTextOf(MakeReply(kDefaultFrameLimit, state.range(0) == Indented)));
  for (auto _ : state)
    benchmark::DoNotOptimize(FindInView(view, QStringLiteral("<missing>"), view.Text.size() / 2));
}
BENCHMARK(BM_FindMissingInReply)
    ->ArgNames({"shape"})
    ->Arg(OneLine)
    ->Arg(Indented)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunOffscreenBenchmarks(argc, argv);
}
