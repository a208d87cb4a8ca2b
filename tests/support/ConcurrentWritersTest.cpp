// Two writers on one settings file lose nothing and never tear it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "StoreKinds.h"

namespace {

// Per-writer count; ExpectAllWritten checks keys 0 to 99 and that the Shared counter ended at 99.
constexpr int kWritesEach = 100;

std::unique_ptr<TNIniFile> OpenRegistry(const std::filesystem::path& file,
                                        const std::string& program) {
  return std::make_unique<TNIniFile>(
      std::make_unique<TRegistryIniFile>(file, "SOFTWARE\\QRT\\" + program));
}

std::unique_ptr<TNIniFile> OpenIni(const std::filesystem::path& file) {
  return std::make_unique<TNIniFile>(std::make_unique<TIniFile>(file.string(), file.parent_path()));
}

// Each writer has its own key names in Form1 but both write the Shared section, so they keep
// rewriting the same section and file; a lost update shows up as a missing key or a wrong Last
// value.
void WriteMany(TNIniFile& store, const std::string& writer) {
  for (int i = 0; i < kWritesEach; ++i) {
    store.WriteString("Form1", writer + std::to_string(i), "value " + std::to_string(i));
    store.WriteInteger("Shared", "Last" + writer, i);
  }
}

void ExpectAllWritten(TNIniFile& store, const std::string& writer) {
  for (int i = 0; i < kWritesEach; ++i) {
    // ASSERT stops at the first missing key so one lost write doesn't flood the output; the "lost"
    // default marks an absent key.
    ASSERT_EQ(store.ReadString("Form1", writer + std::to_string(i), "lost"),
              "value " + std::to_string(i))
        << writer << i;
  }
  EXPECT_EQ(store.ReadInteger("Shared", "Last" + writer, -1), kWritesEach - 1);
}

TEST(ConcurrentWriters, TwoThreadsOnTheRegistryFileWithAReaderWatching) {
  TTempDir dir;
  const auto file = dir.Path() / "registry.reg";
  std::atomic<bool> done{false};
  std::atomic<int> readErrors{0};
  // Reads in a loop for as long as writing goes on; an EIniFileError raised while the file is
  // mid-write is counted instead of ending the thread.
  std::thread reader([&] {
    auto store = OpenRegistry(file, "client");
    while (!done) {
      try {
        store->ReadString("Form1", "A0", "");
      } catch (const EIniFileError&) {
        ++readErrors;
      }
    }
  });
  std::thread first([&] {
    auto store = OpenRegistry(file, "client");
    WriteMany(*store, "A");
  });
  std::thread second([&] {
    auto store = OpenRegistry(file, "client");
    WriteMany(*store, "B");
  });
  first.join();
  second.join();
  // Set only after both writers have joined, so the reader overlaps the whole writing phase.
  done = true;
  reader.join();
  EXPECT_EQ(readErrors, 0);
  auto store = OpenRegistry(file, "client");
  ExpectAllWritten(*store, "A");
  ExpectAllWritten(*store, "B");
}

TEST(ConcurrentWriters, TwoThreadsOnOneIniFile) {
  TTempDir dir;
  const auto file = dir.Path() / "shared.ini";
  // Each thread opens its own TIniFile on the same path, so no store object is shared between the
  // threads.
  std::thread first([&] { WriteMany(*OpenIni(file), "A"); });
  std::thread second([&] { WriteMany(*OpenIni(file), "B"); });
  first.join();
  second.join();
  auto store = OpenIni(file);
  ExpectAllWritten(*store, "A");
  ExpectAllWritten(*store, "B");
}

TEST(ConcurrentWriters, TwoProgramsOnTheRegistryFile) {
  TTempDir dir;
  const auto file = dir.Path() / "registry.reg";
  // A forked process makes the other program a real separate process rather than a thread; the
  // child writes under the "server" key and the parent under "client", both in one file.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The other program: its own key, its own process; the exit code tells the parent.
    int code = 0;
    try {
      auto store = OpenRegistry(file, "server");
      WriteMany(*store, "S");
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  auto store = OpenRegistry(file, "client");
  WriteMany(*store, "C");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // A fresh store for each program key confirms that both processes' data landed in the one file.
  ExpectAllWritten(*OpenRegistry(file, "client"), "C");
  ExpectAllWritten(*OpenRegistry(file, "server"), "S");
}

}  // namespace
