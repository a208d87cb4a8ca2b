#include "SettingsFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "FileHandle.h"
#include "IniFileError.h"

namespace {

std::string Quoted(const std::filesystem::path& file) { return "\"" + file.string() + "\""; }

std::string SystemReason(int error) { return std::strerror(error); }

void WriteAll(int fd, const std::string& text, const std::filesystem::path& file) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw EIniFileError("Cannot write the settings file " + Quoted(file) + ": " + SystemReason(errno));
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

void ReplaceFile(const std::filesystem::path& file, const std::string& text, unsigned newFileMode) {
  std::string pattern = file.string() + ".XXXXXX";
  TFileHandle temp(::mkstemp(pattern.data()));
  if (temp.Get() < 0) {
    throw EIniFileError("Cannot write the settings file " + Quoted(file) + ": " + SystemReason(errno));
  }
  const std::filesystem::path tempFile = pattern;
  try {
    struct stat existing {};
    const mode_t mode = ::stat(file.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : newFileMode;
    ::fchmod(temp.Get(), mode);
    WriteAll(temp.Get(), text, file);
    if (::fsync(temp.Get()) != 0 || ::close(temp.Release()) != 0) {
      throw EIniFileError("Cannot write the settings file " + Quoted(file) + ": " + SystemReason(errno));
    }
    if (::rename(tempFile.c_str(), file.c_str()) != 0) {
      throw EIniFileError("Cannot replace the settings file " + Quoted(file) + ": " + SystemReason(errno));
    }
  } catch (...) {
    ::unlink(tempFile.c_str());
    throw;
  }
  // The rename itself must survive a crash too.
  TFileHandle folder(::open(file.parent_path().empty() ? "." : file.parent_path().c_str(), O_RDONLY | O_DIRECTORY));
  if (folder.Get() >= 0) ::fsync(folder.Get());
}

}  // namespace

std::optional<std::string> ReadSettingsFile(const std::filesystem::path& file) {
  TFileHandle handle(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (handle.Get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw EIniFileError("Cannot read the settings file " + Quoted(file) + ": " + SystemReason(errno));
  }
  std::string text;
  char block[8192];
  for (;;) {
    const ssize_t count = ::read(handle.Get(), block, sizeof block);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      throw EIniFileError("Cannot read the settings file " + Quoted(file) + ": " + SystemReason(errno));
    }
    text.append(block, static_cast<std::size_t>(count));
  }
  return text;
}

void UpdateSettingsFile(
    const std::filesystem::path& file, unsigned newFileMode, bool createFolders,
    const std::function<std::optional<std::string>(const std::optional<std::string>& current)>& change) {
  const auto folder = file.parent_path();
  if (createFolders && !folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      throw EIniFileError("Cannot create the folder of the settings file " + Quoted(file) + ": " +
                          error.message());
    }
  }
  const std::string lockName = file.string() + ".lock";
  TFileHandle lock(::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.Get() < 0) {
    throw EIniFileError("Cannot lock the settings file " + Quoted(file) + ": " + SystemReason(errno));
  }
  while (::flock(lock.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      throw EIniFileError("Cannot lock the settings file " + Quoted(file) + ": " + SystemReason(errno));
    }
  }
  // The lock is released when the descriptor closes, after the rename.
  const auto current = ReadSettingsFile(file);
  const auto replacement = change(current);
  if (replacement && replacement != current) ReplaceFile(file, *replacement, newFileMode);
}
