#include "WatchedFile.h"

#include <algorithm>

namespace {

using namespace std::chrono_literals;

// The kernel stamps files from a clock that advances in ticks of a few ms.
constexpr std::chrono::nanoseconds kSettleTime = 50ms;
// File systems that keep whole seconds only (FAT keeps two) show no nanoseconds.
constexpr std::chrono::nanoseconds kCoarseSettleTime = 3s;

std::int64_t Nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Whether a later change of the file is sure to show in its times: the clock that
// stamps files has moved on since the last change.
bool IsSettled(const struct stat& status, std::chrono::system_clock::time_point now) {
  const std::int64_t latest = std::max(Nanoseconds(status.st_mtim), Nanoseconds(status.st_ctim));
  const bool coarse = status.st_mtim.tv_nsec == 0 && status.st_ctim.tv_nsec == 0;
  const std::chrono::nanoseconds age =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()) -
      std::chrono::nanoseconds(latest);
  return age > (coarse ? kCoarseSettleTime : kSettleTime);
}

}  // namespace

TWatchedFile TWatchedFile::Of(const struct stat& status,
                              std::chrono::system_clock::time_point now) {
  TWatchedFile look;
  look.fIdentity = IdentityOf(status);
  look.fSettled = IsSettled(status, now);
  return look;
}

bool TWatchedFile::Vouches(const struct stat& later) const {
  return fSettled && fIdentity == IdentityOf(later);
}

TWatchedFile::TIdentity TWatchedFile::IdentityOf(const struct stat& status) {
  return {.Device = status.st_dev,
          .Inode = status.st_ino,
          .Size = status.st_size,
          .Modified = Nanoseconds(status.st_mtim),
          .Changed = Nanoseconds(status.st_ctim)};
}
