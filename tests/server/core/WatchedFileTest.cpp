/*
 * Checks when a TWatchedFile, made from a stat result and the wall-clock time of the read, vouches
 * for a later stat result of the same file. Status builds a stat record from nanosecond
 * modification and change times, a size and an inode, with the device fixed at 1. Each parameter
 * case pairs the stat taken at read time, the delay of the read after the change, and the later
 * stat. The cases vary one of inode, size, change time, modification time or read delay at a time,
 * and a default-built TWatchedFile is checked separately.
 */
#include <gtest/gtest.h>

#include "WatchedFile.h"

namespace {

using namespace std::chrono_literals;
using TWallClock = std::chrono::system_clock;

// Nanoseconds per second, used to split one nanosecond count into the seconds and nanoseconds
// fields of a timespec.
constexpr std::int64_t kSecond = 1'000'000'000;
// The nanosecond part of 123 keeps this change time off a whole second, so the cases built on it
// use the short settle window rather than the 3 s one.
const TWallClock::time_point kChangedAt{std::chrono::seconds(1'700'000'000) + 123ns};

// Worked example: kChangedNs splits into tv_sec 1'700'000'000 and tv_nsec 123. The defaults of
// size 100 and inode 7 form the baseline that single cases change, such as size 101 or inode 8.
struct stat Status(std::int64_t modifiedNs, std::int64_t changedNs, off_t size = 100,
                   ino_t inode = 7) {
  struct stat status {};
  status.st_dev = 1;
  status.st_ino = inode;
  status.st_size = size;
  status.st_mtim = {static_cast<time_t>(modifiedNs / kSecond), modifiedNs % kSecond};
  status.st_ctim = {static_cast<time_t>(changedNs / kSecond), changedNs % kSecond};
  return status;
}

// The same instant as kChangedAt, as a nanosecond count, so it can go into both stat times while
// read times are offset from kChangedAt.
const std::int64_t kChangedNs =
    std::chrono::duration_cast<std::chrono::nanoseconds>(kChangedAt.time_since_epoch()).count();

struct TVouchCase {
  std::string Name;
  struct stat Read;             // when the text was read
  TWallClock::duration ReadAt;  // after the change
  struct stat Later;
  bool Vouches;
};

class TWatchedFileTest : public ::testing::TestWithParam<TVouchCase> {};

// The read moment is kChangedAt plus ReadAt, so ReadAt is the gap between the last change and the
// read: 10 ms in read_while_fresh and 60 ms in settled_and_same.
TEST_P(TWatchedFileTest, VouchesOnlyForASettledUnchangedFile) {
  const TVouchCase& c = GetParam();
  EXPECT_EQ(TWatchedFile::Of(c.Read, kChangedAt + c.ReadAt).Vouches(c.Later), c.Vouches);
}

// The file clock's tick is a few ms: a text read within 50 ms of a change is never
// trusted again, even when the file looks the same later; whole-second times wait 3 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, TWatchedFileTest,
    ::testing::Values(TVouchCase{"settled_and_same", Status(kChangedNs, kChangedNs), 60ms,
                                 Status(kChangedNs, kChangedNs), true},
                      TVouchCase{"read_while_fresh", Status(kChangedNs, kChangedNs), 10ms,
                                 Status(kChangedNs, kChangedNs), false},
                      TVouchCase{"other_size", Status(kChangedNs, kChangedNs), 60ms,
                                 Status(kChangedNs, kChangedNs, 101), false},
                      TVouchCase{"other_inode", Status(kChangedNs, kChangedNs), 60ms,
                                 Status(kChangedNs, kChangedNs, 100, 8), false},
                      TVouchCase{"changed_later", Status(kChangedNs, kChangedNs), 60ms,
                                 Status(kChangedNs, kChangedNs + 1), false},
                      TVouchCase{"modified_later", Status(kChangedNs, kChangedNs), 60ms,
                                 Status(kChangedNs + 1, kChangedNs), false},
                      TVouchCase{"whole_seconds_within_3_s",
                                 Status(1'700'000'000 * kSecond, 1'700'000'000 * kSecond), 2s,
                                 Status(1'700'000'000 * kSecond, 1'700'000'000 * kSecond), false},
                      TVouchCase{"whole_seconds_after_3_s",
                                 Status(1'700'000'000 * kSecond, 1'700'000'000 * kSecond), 4s,
                                 Status(1'700'000'000 * kSecond, 1'700'000'000 * kSecond), true}),
    [](const ::testing::TestParamInfo<TVouchCase>& info) { return info.param.Name; });

// A default TWatchedFile has looked at no file, so it denies both a normal stat and a zeroed one.
TEST(WatchedFileTest, NoLookVouchesForNothing) {
  EXPECT_FALSE(TWatchedFile().Vouches(Status(kChangedNs, kChangedNs)));
  EXPECT_FALSE(TWatchedFile().Vouches(Status(0, 0, 0, 0)));
}

}  // namespace
