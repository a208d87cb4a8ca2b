/*
 * Tells whether a folder lies on a local file system and keeps one kernel change queue watching
 * chosen folders and every folder above them. Watch answers from a cache of results by path and
 * adds watches only for a path not yet seen. TakeChanges drains the queue and empties that cache,
 * so the next Watch of each folder sets its watches again. Pending only polls the handle and may
 * run on other threads, which is why the handle is atomic.
 */
#include "FolderWatch.h"

#include <linux/magic.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace fs = std::filesystem;

namespace {

// Entries appearing, going or moving, and the watched folder itself going.
constexpr std::uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

bool IsLocalFileSystem(const fs::path& folder) {
  struct statfs status {};
  // A folder whose file system cannot be asked counts as not local, so it is never trusted.
  if (::statfs(folder.c_str(), &status) != 0) return false;
  constexpr long kXfs = 0x58465342;
  constexpr long kZfs = 0x2FC12FC1;
  constexpr long kF2fs = 0xF2F52010;
  const long type = static_cast<long>(status.f_type);
  return type == EXT4_SUPER_MAGIC || type == TMPFS_MAGIC || type == BTRFS_SUPER_MAGIC ||
         type == OVERLAYFS_SUPER_MAGIC || type == kXfs || type == kZfs || type == kF2fs;
}

namespace {

bool IsFolder(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

TFolderWatch::~TFolderWatch() {
  if (fHandle >= 0) ::close(fHandle);
}

bool TFolderWatch::Watch(const fs::path& folder) {
  // A cached false is returned too: a failing path is not tried again until TakeChanges clears the
  // cache.
  if (auto known = fWatched.find(folder.native()); known != fWatched.end()) return known->second;
  bool watched = false;
  const bool plain = folder.is_absolute() &&
                     std::none_of(folder.begin(), folder.end(),
                                  [](const fs::path& part) { return part == ".."; });
  // The queue is opened on the first plain path; if that fails the handle stays -1 and a later
  // Watch tries again.
  if (plain && fHandle < 0) fHandle = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (plain && fHandle >= 0) {
    fs::path deepest = folder;
    while (deepest.has_relative_path() && !IsFolder(deepest)) deepest = deepest.parent_path();
    watched = IsLocalFileSystem(deepest);
    // Every folder up to the root: renaming or replacing any of them changes what
    // the path names.
    for (fs::path at = deepest; watched; at = at.parent_path()) {
      // The first watch that fails ends the loop with false; watches already added stay on the
      // queue.
      watched = ::inotify_add_watch(fHandle, at.c_str(), kWatchedEvents) >= 0;
      if (!at.has_relative_path()) break;
    }
  }
  // Rejected paths are cached as well, so they cost nothing next time.
  fWatched.emplace(folder.native(), watched);
  return watched;
}

bool TFolderWatch::Pending() const {
  const int handle = fHandle.load();
  if (handle < 0) return false;
  pollfd entry{handle, POLLIN, 0};
  // A zero timeout never blocks; an error (-1) also counts as notices waiting.
  return ::poll(&entry, 1, 0) != 0;
}

bool TFolderWatch::TakeChanges() {
  if (fHandle < 0) return false;
  bool any = false;
  alignas(inotify_event) char block[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(fHandle, block, sizeof block);
    if (got > 0) {
      any = true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The notices cannot be read: start over with a fresh queue.
    ::close(fHandle.exchange(-1));
    any = true;
    break;
  }
  if (any) fWatched.clear();
  return any;
}
