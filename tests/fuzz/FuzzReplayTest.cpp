// Replays the committed corpus of every fuzz target through its entry point, so the
// properties the fuzzers check hold in every ordinary build.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzCheck.h"

// Each target's LLVMFuzzerTestOneInput, renamed for this binary by the build.
extern "C" int FuzzFrameReceiver(const std::uint8_t* data, std::size_t size);
extern "C" int FuzzEnvelope(const std::uint8_t* data, std::size_t size);
extern "C" int FuzzRequestHandler(const std::uint8_t* data, std::size_t size);
extern "C" int FuzzSettingsFiles(const std::uint8_t* data, std::size_t size);

namespace {

// One row of the parameter table: the corpus subfolder under KIT_FUZZ_CORPUS_DIR and the entry
// point that replays its files.
struct TFuzzTarget {
  const char* Name;  // the corpus folder
  int (*Entry)(const std::uint8_t*, std::size_t);
};

// gtest calls this to print a parameter in failure messages, so a failure names the target rather
// than raw bytes.
void PrintTo(const TFuzzTarget& target, std::ostream* out) {
  *out << target.Name;
}

class TFuzzReplayTest : public ::testing::TestWithParam<TFuzzTarget> {};

TEST_P(TFuzzReplayTest, CorpusKeepsEveryProperty) {
  const TFuzzTarget& target = GetParam();
  std::filesystem::path folder = std::filesystem::path(KIT_FUZZ_CORPUS_DIR) / target.Name;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path());
  // Fewer than four files fails the test but still replays the ones found; a missing folder
  // instead makes directory_iterator throw.
  EXPECT_GE(files.size(), 4u) << "corpus of " << target.Name << " is missing";
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    // The whole file is read as bytes, so an empty file replays as a zero-length input.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    try {
      EXPECT_EQ(target.Entry(data, bytes.size()), 0) << file.filename();
    } catch (const EFuzzFinding& finding) {
      ADD_FAILURE() << file.filename() << ": " << finding.what();
    }
  }
}

// The name generator makes each test's suffix the corpus folder name.
INSTANTIATE_TEST_SUITE_P(Targets, TFuzzReplayTest,
                         ::testing::Values(TFuzzTarget{"frame_receiver", FuzzFrameReceiver},
                                           TFuzzTarget{"envelope", FuzzEnvelope},
                                           TFuzzTarget{"request_handler", FuzzRequestHandler},
                                           TFuzzTarget{"settings_files", FuzzSettingsFiles}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
