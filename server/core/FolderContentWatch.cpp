#include "FolderContentWatch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "FolderWatch.h"

namespace fs = std::filesystem;

namespace {

// Entries appearing, going, moving, written or changed in their attributes; and the
// folder itself going.
constexpr std::uint32_t kContentEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A folder above: on a path without links, only its own moving or going changes
// what the path names (a folder that holds entries cannot be replaced).
constexpr std::uint32_t kAboveEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

TFolderContentWatch::~TFolderContentWatch() {
  if (fHandle >= 0) ::close(fHandle);
}

bool TFolderContentWatch::Watch(const fs::path& folder) {
  const fs::path plain = folder.lexically_normal();
  if (!folder.is_absolute() ||
      std::any_of(folder.begin(), folder.end(), [](const fs::path& part) { return part == ".."; }))
    return false;
  std::error_code error;
  const fs::path resolved = fs::canonical(plain, error);
  if (error || resolved != plain || !IsLocalFileSystem(resolved)) return false;
  const int handle = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (handle < 0) return false;
  bool watched = ::inotify_add_watch(handle, resolved.c_str(), kContentEvents) >= 0;
  for (fs::path at = resolved.parent_path(); watched; at = at.parent_path()) {
    watched = ::inotify_add_watch(handle, at.c_str(), kAboveEvents) >= 0;
    if (!at.has_relative_path()) break;
  }
  if (!watched) {
    ::close(handle);
    return false;
  }
  fHandle = handle;
  fCertain.store(true, std::memory_order_release);
  return true;
}

std::uint64_t TFolderContentWatch::Look() {
  if (!fCertain.load(std::memory_order_acquire))
    return fChanges.fetch_add(1, std::memory_order_acq_rel) + 1;
  pollfd entry{fHandle, POLLIN, 0};
  if (::poll(&entry, 1, 0) == 0) return Seen();
  std::lock_guard lock(fTakeLock);
  alignas(inotify_event) char block[4096];
  for (;;) {
    const ssize_t got = ::read(fHandle, block, sizeof block);
    if (got > 0 || (got < 0 && errno == EINTR)) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The notices cannot be read: nothing may be trusted from now on. The handle
    // stays open, since other threads may be polling it.
    fCertain.store(false, std::memory_order_release);
    break;
  }
  // Counted under the lock, after the queue is empty: whoever saw the notice
  // waiting reads a count that covers it.
  return fChanges.fetch_add(1, std::memory_order_acq_rel) + 1;
}
