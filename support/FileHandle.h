#pragma once

#include <unistd.h>

// A file descriptor, closed on every path.
class TFileHandle {
 public:
  explicit TFileHandle(int fd) : fFd(fd) {}
  ~TFileHandle() {
    if (fFd >= 0) ::close(fFd);
  }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;

  int Get() const { return fFd; }
  // Hands the descriptor over; the handle no longer closes it.
  int Release() {
    const int fd = fFd;
    fFd = -1;
    return fd;
  }

 private:
  int fFd;
};
