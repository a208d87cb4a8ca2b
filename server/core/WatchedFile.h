#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>

// What one look at a file saw, for telling later whether a text read from it then
// still stands: the file's identity (device, inode, size, modification and change
// times) and whether it had settled. A file changed within a tick of the clock that
// stamps files may change again with the same times, so a text read from a file
// that had not settled is never taken for the file again.
class TWatchedFile {
 public:
  // Vouches for nothing.
  TWatchedFile() = default;

  // The file as status (taken just before its text is read) describes it, looked at
  // when the wall clock, the clock of the file times, read now.
  static TWatchedFile Of(const struct stat& status, std::chrono::system_clock::time_point now);

  // Whether a text read at this look stands for the file as later describes it: the
  // file had settled, and its identity has not changed since.
  bool Vouches(const struct stat& later) const;

 private:
  struct TIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    std::int64_t Modified = 0;  // nanoseconds since the epoch
    std::int64_t Changed = 0;
    bool operator==(const TIdentity&) const = default;
  };
  static TIdentity IdentityOf(const struct stat& status);

  TIdentity fIdentity;
  bool fSettled = false;
};
