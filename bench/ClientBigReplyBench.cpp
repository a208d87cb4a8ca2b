// A big TCP reply through the client window: from the click on "Send - Receive" to
// the reply in the pane, and the longest time the window's thread was held meanwhile.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include "ClientPrepare.h"
#include "FrameReceiver.h"
#include "PaneView.h"
#include "client_main.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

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

// Answers every frame of one connection with the same reply, on 127.0.0.1.
class TReplyPeer {
 public:
  explicit TReplyPeer(std::string reply)
      : fReply("\x02" + std::move(reply) + "\x03"),
        fAcceptor(fIo, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    fThread = std::thread([this] {
      tcp::socket socket(fIo);
      error_code ec;
      fAcceptor.accept(socket, ec);
      std::string buffer;
      while (!ec) {
        const std::size_t n = asio::read_until(socket, asio::dynamic_buffer(buffer), '\x03', ec);
        if (ec) break;
        buffer.erase(0, n);
        asio::write(socket, asio::buffer(fReply), ec);
      }
    });
  }
  ~TReplyPeer() { fThread.join(); }
  unsigned short Port() const { return fAcceptor.local_endpoint().port(); }

 private:
  std::string fReply;
  asio::io_context fIo;
  tcp::acceptor fAcceptor;
  std::thread fThread;
};

void BM_ShowBigReply(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
  const auto shape = static_cast<TShape>(state.range(1));
  TReplyPeer peer(MakeReply(std::min(size, kDefaultFrameLimit), shape == Indented));
  double longestHoldMs = 0;
  double shownChars = 0;
  {
    TForm1 form(std::filesystem::temp_directory_path() / "client-big-reply-bench-no-samples",
                QLocale::c());
    form.show();
    form.findChild<QLineEdit*>(QStringLiteral("Edit2"))->setText(QString::number(peer.Port()));
    form.findChild<QLineEdit*>(QStringLiteral("Edit40"))->setText(QStringLiteral("0"));
    form.findChild<QCheckBox*>(QStringLiteral("CheckBox2"))->setChecked(shape == OneLineReindented);
    form.findChild<QPlainTextEdit*>(QStringLiteral("Memo1"))->setPlainText(QStringLiteral("<q/>"));
    auto* send = form.findChild<QPushButton*>(QStringLiteral("Button1"));
    auto* reply = form.findChild<QPlainTextEdit*>(QStringLiteral("Memo2"));
    form.findChild<QPushButton*>(QStringLiteral("Button2"))->click();
    while (form.ExchangeRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    for (auto _ : state) {
      // A timer that ticks every millisecond while the window's thread is free; the
      // longest gap between two ticks is the longest hold.
      QEventLoop loop;
      QElapsedTimer clock;
      qint64 lastTick = 0;
      qint64 longest = 0;
      QTimer ticker;
      ticker.setInterval(1);
      QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - lastTick);
        lastTick = now;
        if (!form.ExchangeRunning() && !form.ReplyFilling()) loop.quit();
      });
      clock.start();
      ticker.start();
      send->click();
      longest = std::max(longest, clock.nsecsElapsed());
      lastTick = clock.nsecsElapsed();
      loop.exec();
      state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
      longestHoldMs = std::max(longestHoldMs, static_cast<double>(longest) / 1e6);
      shownChars = reply->document()->characterCount();
      if (reply->document()->isEmpty()) state.SkipWithError("no reply shown");
    }
    form.findChild<QPushButton*>(QStringLiteral("Button3"))->click();
  }
  state.counters["longest_hold_ms"] = longestHoldMs;
  state.counters["shown_chars"] = shownChars;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ShowBigReply)
    ->ArgNames({"MiB", "shape"})
    ->ArgsProduct({{1, 4, 16}, {OneLine, Indented, OneLineReindented}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The worker's share of the above: decoding the reply and cutting it for the pane.
void BM_MakeReplyView(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
  const std::string reply =
      MakeReply(std::min(size, kDefaultFrameLimit), state.range(1) == Indented);
  for (auto _ : state) benchmark::DoNotOptimize(MakePaneView(PaneTextOf(reply)).Shown.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_MakeReplyView)
    ->ArgNames({"MiB", "shape"})
    ->ArgsProduct({{16}, {OneLine, Indented}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
