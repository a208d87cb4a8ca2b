// Frame receiver throughput and envelope build/read/re-indent rates.
#include <benchmark/benchmark.h>

#include <string>

#include "Composers.h"
#include "FrameReceiver.h"
#include "MessageEnvelope.h"
#include "WellFormedXml.h"

namespace {

// The Bill the client composes, a typical message with nested lists.
std::string TypicalBill(bool indent) {
  TComposeContext context;
  // Values are keyed by control name, as the composer reads them; CheckBox1 carries the indent
  // choice.
  context.Values.Texts = {{"Edit9", "1"}, {"Edit11", "2"}, {"Edit_UserData", "xyz"}};
  context.Values.Checks = {{"CheckBox1", indent}};
  return ComposeBill(context);
}

// A reply of about size bytes: many items in one compact document.
std::string LargeReply(std::size_t size) {
  TMessageBuilder builder("Result", "1.0", false);
  TMessageElement items = builder.Parameters().AddList("items");
  std::size_t written = 0;
  for (int i = 0; written < size; ++i) {
    TMessageElement item = items.AddList("item");
    item.Add("id", std::to_string(i));
    item.Add("text", "Grüße aus dem Süden, item number " + std::to_string(i));
    // The size is estimated at 90 bytes per item rather than measured: for 10 MiB the loop stops
    // after 116509 items, the first count with 90 × count reaching 10485760.
    written += 90;
  }
  return builder.Text("");
}

void BM_FrameReceiver10MiB(benchmark::State& state) {
  const std::size_t blockSize = static_cast<std::size_t>(state.range(0));
  // LargeReply(100) yields two items, a document longer than 100 bytes, which replaces the first
  // 100 'x' bytes, so the frame ends up a little over 10 MiB.
  std::string frame = EncodeFrame(std::string(10u << 20, 'x').replace(0, 100, LargeReply(100)));
  for (auto _ : state) {
    // A fresh receiver each iteration keeps state from the previous frame from carrying over.
    TFrameReceiver receiver(TFrameReceiver::TMode::Server);
    std::size_t messages = 0;
    // Feeding slices of 4096 or 65536 bytes imitates socket reads of that size; substr clips the
    // last slice.
    for (std::size_t at = 0; at < frame.size(); at += blockSize) {
      std::string_view block = std::string_view(frame).substr(at, blockSize);
      // Feed may take only part of a slice, so the rest is fed again until the slice is used up.
      while (!block.empty()) {
        auto result = receiver.Feed(block);
        block.remove_prefix(result.Consumed);
        if (result.Status == TFrameReceiver::TStatus::Message) {
          benchmark::DoNotOptimize(receiver.Message().size());
          ++messages;
        }
      }
    }
    // The whole frame must give exactly one message.
    if (messages != 1) state.SkipWithError("frame not received");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_FrameReceiver10MiB)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_BuildBill(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TypicalBill(true));
}
BENCHMARK(BM_BuildBill);

void BM_ReadBill(benchmark::State& state) {
  const std::string text = TypicalBill(true);
  for (auto _ : state) {
    TMessageDocument document(text);
    pugi::xml_node header = FindChildElement(document.Root(), "header");
    benchmark::DoNotOptimize(ReadElementText(FindChildElement(header, "name")));
  }
}
BENCHMARK(BM_ReadBill);

// expat's verdict alone, which texts outside the plain shape of a message pay for.
void BM_ExpatCheckBill(benchmark::State& state) {
  const std::string text = TypicalBill(true);
  for (auto _ : state) benchmark::DoNotOptimize(FindXmlFault(text));
}
BENCHMARK(BM_ExpatCheckBill);

void BM_ReindentBill(benchmark::State& state) {
  // The compact form is used so that re-indenting has the layout to add.
  const std::string text = TypicalBill(false);
  for (auto _ : state) benchmark::DoNotOptimize(ReindentXmlText(text));
}
BENCHMARK(BM_ReindentBill);

void BM_Reindent10MiBReply(benchmark::State& state) {
  const std::string text = LargeReply(10u << 20);
  for (auto _ : state) benchmark::DoNotOptimize(ReindentXmlText(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Reindent10MiBReply)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
