#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>

// Learns of every change to the entries of one folder and to their contents through
// the kernel's change notification, so that files read from it need not be looked
// up on every request to learn whether they changed. The kernel queues a notice
// before the call that made the change returns: a change made before a request
// arrived is known once Look() has been called for it.
class TFolderContentWatch {
 public:
  TFolderContentWatch() = default;
  ~TFolderContentWatch();
  TFolderContentWatch(const TFolderContentWatch&) = delete;
  TFolderContentWatch& operator=(const TFolderContentWatch&) = delete;

  // Watches folder's entries, and the folders above it for being moved or removed.
  // False when changes there cannot be learnt for certain: a path that is relative,
  // holds "..", passes a symbolic link (its target may be changed unseen) or lies on
  // a file system other machines may change, or no notification to be had. Call
  // once, before the files of the folder are first looked at.
  bool Watch(const std::filesystem::path& folder);

  // Takes the notices that wait and gives the number of changes learnt of so far: a
  // file looked at when the count was N is as it was unless the count moved past N.
  // One cheap system call; safe from any thread.
  std::uint64_t Look();
  // The count as of the latest Look(), without asking the kernel.
  std::uint64_t Seen() const { return fChanges.load(std::memory_order_acquire); }
  bool Certain() const { return fCertain.load(std::memory_order_acquire); }

 private:
  int fHandle = -1;  // set by Watch before any Look
  std::atomic<bool> fCertain{false};
  std::atomic<std::uint64_t> fChanges{1};
  std::mutex fTakeLock;  // one thread at a time reads the notices
};

// Whether a file's notices reach a watch on its folder: a plain file with one name.
// A symbolic link's target and a file with other names may be changed elsewhere.
inline bool ChangesAreSeenBeside(const struct stat& linkStatus) {
  return S_ISREG(linkStatus.st_mode) && linkStatus.st_nlink == 1;
}
