// The log hand-over under many adders: connection threads add request-sized texts
// while one taker drains them four times a second, as the window does. With more
// adders than cores, a thread that holds the lock is now and then preempted and
// the others queue behind it; this shows what that costs on this machine.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "LogHandOver.h"

namespace {

const std::string& RequestText() {
  static const std::string text = [] {
    std::string t = "----------\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package>\n";
    for (int i = 0; i < 12; ++i) t += "  <card>0009000000000000004D00000000B46B41FE</card>\n";
    return t + "</package>";
  }();
  return text;
}

// The taker runs for the whole benchmark, started with the first thread.
template <class THandOver>
struct TShared {
  THandOver HandOver;
  std::atomic<bool> Done{false};
  std::thread Taker;
};

template <class THandOver>
TShared<THandOver>* gShared = nullptr;

template <class THandOver>
void BM_AddUnderContention(benchmark::State& state) {
  if (state.thread_index() == 0) {
    gShared<THandOver> = new TShared<THandOver>();
    auto* shared = gShared<THandOver>;
    shared->Taker = std::thread([shared] {
      while (!shared->Done.load()) {
        benchmark::DoNotOptimize(shared->HandOver.TakeAll());
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
    });
  }
  // Every thread waits at the start until thread 0 has set up.
  for (auto _ : state) gShared<THandOver>->HandOver.Add(RequestText());
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    auto* shared = gShared<THandOver>;
    shared->Done = true;
    shared->Taker.join();
    delete shared;
  }
}

struct TWindowHandOver : TLogHandOver {
  TWindowHandOver() : TLogHandOver(TLimits{}) {}
};

BENCHMARK(BM_AddUnderContention<TWindowHandOver>)->Name("HandOverAdd")->ThreadRange(1, 64)
    ->UseRealTime()->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
