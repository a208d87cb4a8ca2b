#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <string>

// Whether every change of the file system under folder passes through this kernel.
// A network share changed from another machine gives no notice, so there every
// lookup stays real.
bool IsLocalFileSystem(const std::filesystem::path& folder);

// Learns of new, removed and renamed entries in chosen folders and in every folder
// above them, through the kernel's change notification. The kernel queues a
// notice before the call that made the change returns, so whatever was changed
// before a request arrived is known once Pending() has been asked after it.
// Not thread-safe: the owner serialises every call but Pending().
class TFolderWatch {
 public:
  TFolderWatch() = default;
  ~TFolderWatch();
  TFolderWatch(const TFolderWatch&) = delete;
  TFolderWatch& operator=(const TFolderWatch&) = delete;

  // Watches folder, or the deepest of its parents that exists when it does not,
  // and every folder above that. False when changes there cannot be learnt for
  // certain: a relative path or one with "..", a file system that other machines
  // may change (only local ones are trusted), or no notification to be had.
  bool Watch(const std::filesystem::path& folder);

  // Whether notices wait to be taken; one cheap system call, safe from any thread.
  bool Pending() const;

  // Takes every notice that waits; true when there was any, or when notices may
  // have been lost. The watches are then set again at the next Watch of each folder,
  // since a folder may have come into being where only its parent was watched.
  bool TakeChanges();

 private:
  std::atomic<int> fHandle{-1};  // read by Pending() on any thread
  std::map<std::string, bool> fWatched;  // folder -> whether it is watched for certain
};
