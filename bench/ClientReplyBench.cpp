#include <benchmark/benchmark.h>

#include <QApplication>
#include <filesystem>

#include "ClientPrepare.h"
#include "MessageEnvelope.h"
#include "OffscreenBenchMain.h"
#include "PaneView.h"
#include "ReplyPane.h"
#include "client_main.h"

namespace {

// A compact reply of about 1 MiB: one line, many items, as a server may send it.
std::string MakeCompactReply() {
  std::string reply =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<package><header><name>Result</name><version>1.0</version></header><parameters>"
      "<result>0</result><items>";
  for (int i = 0; reply.size() < 1024 * 1024; ++i) {
    reply += "<item><id>" + std::to_string(i) +
             "</id><import>abc100</import><value>1.2</value><tax><id>1</id><import>T1</import>"
             "<tax>20.0</tax><value>0.2</value></tax><num>5</num></item>";
  }
  reply += "</items></parameters><userdata>xyz</userdata></package>";
  return reply;
}

// What the window does with a TCP reply: re-indent it and put it into Memo2.
void BM_ReindentAndShowReply(benchmark::State& state) {
  // A folder that does not exist: no samples to list.
  TForm1 form(std::filesystem::temp_directory_path() / "client-reply-bench-no-samples",
              QLocale::c());
  form.show();
  auto* pane = form.findChild<TReplyPane*>(QStringLiteral("Memo2"));
  const std::string reply = MakeCompactReply();
  for (auto _ : state) {
    pane->ShowView(MakePaneView(PaneTextOf(ReindentXmlText(reply))));
    pane->viewport()->repaint();
    benchmark::DoNotOptimize(pane->View().LineCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
  state.counters["reply_bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_ReindentAndShowReply)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReindentReplyOnly(benchmark::State& state) {
  const std::string reply = MakeCompactReply();
  for (auto _ : state) benchmark::DoNotOptimize(ReindentXmlText(reply));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_ReindentReplyOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunOffscreenBenchmarks(argc, argv);
}
