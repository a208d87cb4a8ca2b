// What looking for a response file costs a request that has none: HandleRequest of a
// composed Bill with one and with four response folders (the program's, the user's
// and two shipped ones, as an installed server has them), and the lookups alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ControlValues.h"
#include "PaymentTerminal.h"
#include "RequestHandler.h"
#include "ResponseFiles.h"
#include "ServerTabs.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;

const std::string kBill =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<package><header><name>"
    "Bill</name><version>1.0</version></header><parameters><pos>1</pos><user>2</user><items>"
    "<item><id>7</id><value>100</value><num>1</num></item></items></parameters><userdata>u"
    "</userdata></package>\r\n";

struct TFolders {
  TTempDir Root;
  fs::path Program = Root.Path() / "program";
  std::vector<fs::path> More;

  explicit TFolders(int count) {
    fs::create_directories(Program);
    for (int i = 1; i < count; ++i) {
      More.push_back(Root.Path() / ("share" + std::to_string(i)) / "responses");
      fs::create_directories(More.back());
    }
  }
};

void BM_HandleComposedBill(benchmark::State& state) {
  TFolders folders(static_cast<int>(state.range(0)));
  TValuesSnapshot tabs;
  tabs.Update(ServerTabDefaults());
  TPaymentTerminal terminal;
  TResponseFiles files;
  TServerContext context;
  context.ProgramFolder = folders.Program;
  context.MoreResponseFolders = folders.More;
  context.Tabs = &tabs;
  context.Terminal = &terminal;
  context.ResponseFiles = &files;
  context.AddLogLine = [](const std::string& line) { benchmark::DoNotOptimize(line.data()); };
  for (auto _ : state) benchmark::DoNotOptimize(HandleRequest(kBill, context));
}
BENCHMARK(BM_HandleComposedBill)->Arg(1)->Arg(4);

// The lookups of one request that finds no response file.
void BM_LookupMissingReply(benchmark::State& state) {
  TFolders folders(static_cast<int>(state.range(0)));
  TResponseFiles files;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        files.LoadFirstPresent(folders.Program, folders.More, "Bill.Result.xml"));
}
BENCHMARK(BM_LookupMissingReply)->Arg(1)->Arg(4);

}  // namespace

BENCHMARK_MAIN();
