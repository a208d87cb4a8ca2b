#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "FolderWatch.h"
#include "LogSink.h"
#include "WatchedFile.h"

#include "ProtocolError.h"

// Response files: stored replies in the program folder, read fresh on every request.

// A response file larger than this is refused rather than read into memory.
constexpr std::size_t kMaxResponseFileSize = 16 * 1024 * 1024;

// A file under a response file's name that cannot be one: larger than
// kMaxResponseFileSize, or no longer a regular file when it is opened.
class EResponseFileRefused : public EProtocolError {
 public:
  using EProtocolError::EProtocolError;
};

// True for a name that can only mean a file directly in the program folder: not
// empty, no path separator of any platform, no NUL, not "." or "..". Reply file
// names come from the peer's message name, so anything else must find no file.
bool IsPlainFileName(const std::string& name);

// Told the reason when an entry under a reply's name is passed over.
using TPassedOverSink = TLogSink;

// The whole file decoded as UTF-8 (bytes that are not UTF-8 become U+FFFD), a leading
// byte-order mark dropped. Throws EProtocolError when the file is missing, unreadable
// or no regular file, or the name is not plain; EResponseFileRefused when it is too large.
std::string LoadFromFileUTF8(const std::filesystem::path& folder, const std::string& name);

// The response files of one program folder as requests see them. Every load looks
// at the file again; the text and its validating load are kept only for as long as
// the file's identity (device, inode, size, modification and change times) stays
// the same, and not at all while the file was changed so recently that a further
// change could still carry the same times.
class TResponseFiles {
 public:
  // Wall-clock time, the clock of the file times.
  using TWallClock = std::function<std::chrono::system_clock::time_point()>;

  explicit TResponseFiles(TWallClock clock = [] { return std::chrono::system_clock::now(); });

  // The one shared by every connection of the program.
  static TResponseFiles& Program();

  // LoadFromFileUTF8 after checking that the text is a well-formed XML document
  // with a root element (an empty file is not). Throws EProtocolError naming the file.
  std::string Load(const std::filesystem::path& folder, const std::string& name);

  // Load when the folder holds a file of that name; nullopt when it holds none (or
  // the name is not plain). An entry that is no file (folder, FIFO, socket, device)
  // counts as none, and passedOver is told so.
  std::optional<std::string> LoadIfPresent(const std::filesystem::path& folder,
                                           const std::string& name,
                                           const TPassedOverSink& passedOver = {});

  // LoadIfPresent in each folder in turn (first, then more): the text of the first
  // that holds name, or nullopt. A name found missing from a folder is not looked
  // for there again until an entry of that folder, or of a folder above it, is
  // created, removed or renamed: a request then costs no lookup per folder.
  std::optional<std::string> LoadFirstPresent(const std::filesystem::path& first,
                                              std::span<const std::filesystem::path> more,
                                              const std::string& name,
                                              const TPassedOverSink& passedOver = {});

  // How many times a file was read and checked, for telling a kept text from a read.
  std::uint64_t CountValidatingLoads() const;
  // How many times an entry was looked up in a folder.
  std::uint64_t CountLookups() const { return fLookups.load(); }

 private:
  struct TEntry {
    TWatchedFile Seen;                        // when the text was read
    std::shared_ptr<const std::string> Text;  // null when the file is no document
    std::string Error;
  };

  std::shared_ptr<const TEntry> Find(const std::filesystem::path& folder, const std::string& name,
                                     bool mustExist, const TPassedOverSink& passedOver);
  std::shared_ptr<const TEntry> Read(const std::string& path, const std::string& name);

  TWallClock fClock;
  mutable std::mutex fLock;  // guards the two below, never held across a file access
  std::map<std::string, std::shared_ptr<const TEntry>, std::less<>> fEntries;
  std::size_t fKeptBytes = 0;
  std::uint64_t fValidatingLoads = 0;
  std::atomic<std::uint64_t> fLookups{0};

  std::mutex fAbsenceLock;  // guards the three below; held while notices are taken
  TFolderWatch fWatch;
  std::set<std::string, std::less<>> fAbsent;  // paths found missing since the last change
  std::uint64_t fChanges = 0;                  // counts the changes learnt of
};

// TResponseFiles::Program().Load.
std::string LoadResponseFile(const std::filesystem::path& folder, const std::string& name);

// TResponseFiles::Program().LoadIfPresent.
std::optional<std::string> LoadResponseFileIfPresent(const std::filesystem::path& folder,
                                                     const std::string& name);
