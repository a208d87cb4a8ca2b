#include "WatchedFile.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace {

using namespace std::chrono_literals;

// A file changed this recently may change again with the same file times: the
// kernel stamps files from a clock that advances in ticks of a few milliseconds.
constexpr std::chrono::nanoseconds kSettleTime = 50ms;

std::int64_t Nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

bool SameIdentity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         Nanoseconds(a.st_mtim) == Nanoseconds(b.st_mtim) &&
         Nanoseconds(a.st_ctim) == Nanoseconds(b.st_ctim);
}

bool IsSettled(const struct stat& status) {
  const std::int64_t latest = std::max(Nanoseconds(status.st_mtim), Nanoseconds(status.st_ctim));
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return now - std::chrono::nanoseconds(latest) > kSettleTime;
}
