#include "SettingsFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "FileHandle.h"
#include "IniFileError.h"

namespace {

std::string Quoted(const std::filesystem::path& file) {
  return "\"" + file.string() + "\"";
}

std::string SystemReason(int error) {
  return std::strerror(error);
}

// A temporary file is "<name>.saving-" and six letters or digits (mkstemp's),
// so no name a person gives a backup copy is taken for one.
constexpr const char* kTempInfix = ".saving-";
constexpr std::size_t kTempRandomLength = 6;

std::function<void(const std::filesystem::path&)>& TempWrittenHook() {
  static std::function<void(const std::filesystem::path&)> hook;
  return hook;
}

bool IsTempFileName(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + kTempRandomLength ||
      name.compare(0, prefix.size(), prefix) != 0)
    return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Temporary files of file left by a writer that died before its rename. Only a
// writer holding the lock makes one, so while we hold it every one is stale.
void RemoveStaleTempFiles(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  const std::string prefix = file.filename().string() + kTempInfix;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (!IsTempFileName(it->path().filename().string(), prefix)) continue;
    // A link or folder of that name is not ours.
    std::error_code ignored;
    if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) ::unlink(it->path().c_str());
  }
}

// The file a write must replace: the final target when file is a symbolic link,
// so the link stays and points at the new contents.
std::filesystem::path ResolveLinks(const std::filesystem::path& file) {
  std::filesystem::path target = file;
  // As many links as the kernel follows before it gives up with ELOOP.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(target, error))) return target;
    const std::filesystem::path next = std::filesystem::read_symlink(target, error);
    if (error) {
      throw EIniFileError("Cannot follow the link of the settings file " + Quoted(file) + ": " +
                          error.message());
    }
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  throw EIniFileError("Cannot follow the link of the settings file " + Quoted(file) + ": " +
                      SystemReason(ELOOP));
}

void WriteAll(int fd, const std::string& text, const std::filesystem::path& file) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw EIniFileError("Cannot write the settings file " + Quoted(file) + ": " +
                          SystemReason(errno));
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

// Writes text beside target and renames it over target; errors name file.
void ReplaceFile(const std::filesystem::path& file, const std::filesystem::path& target,
                 const std::string& text, unsigned newFileMode) {
  std::string pattern = target.string() + kTempInfix + std::string(kTempRandomLength, 'X');
  TFileHandle temp(::mkstemp(pattern.data()));
  if (temp.Get() < 0) {
    throw EIniFileError("Cannot write the settings file " + Quoted(file) + ": " +
                        SystemReason(errno));
  }
  const std::filesystem::path tempFile = pattern;
  try {
    struct stat existing {};
    const mode_t mode =
        ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : newFileMode;
    ::fchmod(temp.Get(), mode);
    WriteAll(temp.Get(), text, file);
    if (::fsync(temp.Get()) != 0 || ::close(temp.Release()) != 0) {
      throw EIniFileError("Cannot write the settings file " + Quoted(file) + ": " +
                          SystemReason(errno));
    }
    if (const auto& hook = TempWrittenHook()) hook(tempFile);
    if (::rename(tempFile.c_str(), target.c_str()) != 0) {
      throw EIniFileError("Cannot replace the settings file " + Quoted(file) + ": " +
                          SystemReason(errno));
    }
  } catch (...) {
    ::unlink(tempFile.c_str());
    throw;
  }
  // The rename itself must survive a crash too.
  TFileHandle folder(::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                            O_RDONLY | O_DIRECTORY));
  if (folder.Get() >= 0) ::fsync(folder.Get());
}

}  // namespace

std::optional<std::string> ReadSettingsFile(const std::filesystem::path& file) {
  TFileHandle handle(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (handle.Get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw EIniFileError("Cannot read the settings file " + Quoted(file) + ": " +
                        SystemReason(errno));
  }
  std::string text;
  char block[8192];
  for (;;) {
    const ssize_t count = ::read(handle.Get(), block, sizeof block);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      throw EIniFileError("Cannot read the settings file " + Quoted(file) + ": " +
                          SystemReason(errno));
    }
    text.append(block, static_cast<std::size_t>(count));
  }
  return text;
}

void UpdateSettingsFile(
    const std::filesystem::path& file, unsigned newFileMode, bool createFolders,
    const std::function<std::optional<std::string>(const std::optional<std::string>& current)>&
        change) {
  const auto folder = file.parent_path();
  if (createFolders && !folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      throw EIniFileError("Cannot create the folder of the settings file " + Quoted(file) + ": " +
                          error.message());
    }
  }
  // Writers through a link and writers of the target itself share one lock.
  const std::filesystem::path target = ResolveLinks(file);
  const std::string lockName = target.string() + ".lock";
  TFileHandle lock(::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.Get() < 0) {
    throw EIniFileError("Cannot lock the settings file " + Quoted(file) + ": " +
                        SystemReason(errno));
  }
  while (::flock(lock.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      throw EIniFileError("Cannot lock the settings file " + Quoted(file) + ": " +
                          SystemReason(errno));
    }
  }
  // The lock is released when the descriptor closes, after the rename.
  RemoveStaleTempFiles(target);
  const auto current = ReadSettingsFile(target);
  const auto replacement = change(current);
  if (replacement && replacement != current) ReplaceFile(file, target, *replacement, newFileMode);
}

void SetSettingsTempWrittenHook(std::function<void(const std::filesystem::path& temp)> hook) {
  TempWrittenHook() = std::move(hook);
}
