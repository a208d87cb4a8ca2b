#include "ResponseFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "FileHandle.h"
#include "MessageEnvelope.h"
#include "Utf8Text.h"

namespace fs = std::filesystem;

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

namespace {

// Kept texts beyond this are dropped rather than let grow with the folder.
constexpr std::size_t kMaxKeptBytes = 64 * 1024 * 1024;
// Names remembered as missing, at most.
constexpr std::size_t kMaxAbsentNames = 4096;

[[noreturn]] void FailOpen(const std::string& name) {
  // The peer may see this message (HTTP 500 body), so it names the file, not the folder.
  throw EProtocolError("Cannot open file \"" + name + "\"");
}

// What an entry that is no regular file is, for the line that says it was passed over.
const char* KindOf(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return "a folder";
  if (S_ISFIFO(status.st_mode)) return "a FIFO";
  if (S_ISSOCK(status.st_mode)) return "a socket";
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return "a device";
  return "no file";
}

void CheckKind(const struct stat& status, const std::string& name) {
  if (!S_ISREG(status.st_mode))
    throw EResponseFileRefused("File \"" + name + "\" is not a regular file");
  if (static_cast<std::uintmax_t>(status.st_size) > kMaxResponseFileSize)
    throw EResponseFileRefused("File \"" + name + "\" is larger than 16 MiB (" +
                               std::to_string(status.st_size) + " bytes)");
}

// Opens a file for reading and checks it is a regular file of a size we read; gives
// its descriptor. O_NONBLOCK: a FIFO under the name must not hold the connection
// until a writer comes.
int OpenChecked(const std::string& path, const std::string& name, struct stat& status) {
  TFileHandle file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0) FailOpen(name);
  CheckKind(status, name);
  return file.Release();
}

// The whole file behind fd, of expectedSize bytes when it was opened. Response
// files are read on every change, so this makes as few system calls as it can: a
// short read of a regular file is its end. A file that grew past the limit since
// its fstat is refused as well.
std::string ReadWhole(int fd, std::size_t expectedSize, const std::string& name) {
  std::string text;
  std::size_t filled = 0;
  std::size_t chunk = std::min(expectedSize, kMaxResponseFileSize) + 1;
  for (;;) {
    text.resize(filled + chunk);
    ssize_t got = ::read(fd, text.data() + filled, chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw EProtocolError("Cannot read file \"" + name + "\"");
    }
    filled += static_cast<std::size_t>(got);
    if (filled > kMaxResponseFileSize)
      throw EResponseFileRefused("File \"" + name + "\" is larger than 16 MiB");
    if (static_cast<std::size_t>(got) < chunk) break;
    chunk = std::min(filled, kMaxResponseFileSize + 1 - filled);
  }
  text.resize(filled);
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  DecodeUtf8InPlace(text);
  return text;
}

// Why the text cannot be a reply, or empty when it can.
std::string CheckResponse(const std::string& text, const std::string& name) {
  try {
    TMessageDocument document(text);
    if (!document.Root()) throw EProtocolError("no root element");
  } catch (const EProtocolError& error) {
    return "File \"" + name + "\" is not a well-formed XML document: " + error.what();
  }
  return {};
}

}  // namespace

std::string LoadFromFileUTF8(const fs::path& folder, const std::string& name) {
  if (!IsPlainFileName(name)) FailOpen(name);
  struct stat status;
  const std::string path = (folder / name).native();
  // Something that is no file under the name is no file of that name.
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) FailOpen(name);
  TFileHandle file(OpenChecked(path, name, status));
  return ReadWhole(file.Get(), static_cast<std::size_t>(status.st_size), name);
}

TResponseFiles::TResponseFiles(TWallClock clock) : fClock(std::move(clock)) {}

TResponseFiles& TResponseFiles::Program() {
  static TResponseFiles files;
  return files;
}

std::shared_ptr<const TResponseFiles::TEntry> TResponseFiles::Read(const std::string& path,
                                                                   const std::string& name) {
  const auto now = fClock();
  struct stat status;
  TFileHandle file(OpenChecked(path, name, status));
  auto entry = std::make_shared<TEntry>();
  // The identity is taken before the read: a change during the read changes it.
  entry->Seen = TWatchedFile::Of(status, now);
  auto text = std::make_shared<std::string>(
      ReadWhole(file.Get(), static_cast<std::size_t>(status.st_size), name));
  entry->Error = CheckResponse(*text, name);
  if (entry->Error.empty()) entry->Text = std::move(text);
  return entry;
}

std::shared_ptr<const TResponseFiles::TEntry> TResponseFiles::Find(
    const fs::path& folder, const std::string& name, bool mustExist,
    const TPassedOverSink& passedOver) {
  if (!IsPlainFileName(name)) {
    if (mustExist) FailOpen(name);
    return nullptr;
  }
  // Joined by hand: this runs on every request, and the name is known to be plain.
  std::string path = folder.native();
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  auto forget = [this](auto position) {
    if (position->second->Text) fKeptBytes -= position->second->Text->size();
    fEntries.erase(position);
  };

  struct stat status;
  ++fLookups;
  if (::stat(path.c_str(), &status) != 0) {
    const int error = errno;
    {
      std::lock_guard lock(fLock);
      if (auto kept = fEntries.find(path); kept != fEntries.end()) forget(kept);
    }
    if (!mustExist && (error == ENOENT || error == ENOTDIR)) return nullptr;
    FailOpen(name);
  }
  if (!S_ISREG(status.st_mode)) {
    // A folder, FIFO, socket or device under the name is not the file the operator
    // meant: the request goes on as if there were none.
    if (mustExist) FailOpen(name);
    if (passedOver)
      passedOver("\"" + name + "\" is " + KindOf(status) + ", not a file: passed over");
    return nullptr;
  }
  CheckKind(status, name);
  {
    std::lock_guard lock(fLock);
    auto kept = fEntries.find(path);
    if (kept != fEntries.end() && kept->second->Seen.Vouches(status)) return kept->second;
  }

  std::shared_ptr<const TEntry> entry = Read(path, name);
  std::lock_guard lock(fLock);
  ++fValidatingLoads;
  if (auto kept = fEntries.find(path); kept != fEntries.end()) forget(kept);
  const std::size_t size = entry->Text ? entry->Text->size() : 0;
  if (fKeptBytes + size > kMaxKeptBytes) {
    fEntries.clear();
    fKeptBytes = 0;
  }
  fEntries.emplace(path, entry);
  fKeptBytes += size;
  return entry;
}

std::string TResponseFiles::Load(const fs::path& folder, const std::string& name) {
  std::shared_ptr<const TEntry> entry = Find(folder, name, true, {});
  if (!entry->Text) throw EProtocolError(entry->Error);
  return *entry->Text;
}

std::optional<std::string> TResponseFiles::LoadIfPresent(const fs::path& folder,
                                                         const std::string& name,
                                                         const TPassedOverSink& passedOver) {
  std::shared_ptr<const TEntry> entry = Find(folder, name, false, passedOver);
  if (!entry) return std::nullopt;
  if (!entry->Text) throw EProtocolError(entry->Error);
  return *entry->Text;
}

std::optional<std::string> TResponseFiles::LoadFirstPresent(const fs::path& first,
                                                            std::span<const fs::path> more,
                                                            const std::string& name,
                                                            const TPassedOverSink& passedOver) {
  // Taken outside the lock: a notice already read was read under it, so once the
  // lock is ours its change has been learnt.
  const bool pending = fWatch.Pending();
  std::uint64_t changes = 0;
  {
    std::lock_guard lock(fAbsenceLock);
    if (pending && fWatch.TakeChanges()) {
      fAbsent.clear();
      ++fChanges;
    }
  }
  // Every request looks in every folder: the paths are put together in one buffer of
  // the thread's, so that a lookup allocates nothing once the thread has served one.
  thread_local std::string path;
  for (std::size_t i = 0; i <= more.size(); ++i) {
    const fs::path& folder = i == 0 ? first : more[i - 1];
    path = folder.native();
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    bool watched = false;
    {
      std::lock_guard lock(fAbsenceLock);
      if (fAbsent.contains(path)) continue;
      // Watched before the lookup, so a file made after it is sure to give notice.
      watched = fWatch.Watch(folder);
      changes = fChanges;
    }
    bool passed = false;
    auto pass = [&](const std::string& why) {
      passed = true;
      if (passedOver) passedOver(why);
    };
    if (auto text = LoadIfPresent(folder, name, pass)) return text;
    if (!watched || passed) continue;
    std::lock_guard lock(fAbsenceLock);
    // A change learnt of since the lookup may have come after it.
    if (changes != fChanges) continue;
    // Names come from peers: a flood of made-up ones must not grow the set for ever.
    if (fAbsent.size() >= kMaxAbsentNames) fAbsent.clear();
    fAbsent.insert(path);
  }
  return std::nullopt;
}

std::uint64_t TResponseFiles::CountValidatingLoads() const {
  std::lock_guard lock(fLock);
  return fValidatingLoads;
}

std::string LoadResponseFile(const fs::path& folder, const std::string& name) {
  return TResponseFiles::Program().Load(folder, name);
}

std::optional<std::string> LoadResponseFileIfPresent(const fs::path& folder,
                                                     const std::string& name) {
  return TResponseFiles::Program().LoadIfPresent(folder, name);
}
