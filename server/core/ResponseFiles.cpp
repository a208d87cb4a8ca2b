#include "ResponseFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "FileHandle.h"
#include "MessageEnvelope.h"
#include "ProtocolError.h"

namespace fs = std::filesystem;

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

namespace {

int OpenInFolder(const fs::path& folder, const std::string& name) {
  return ::open((folder / name).c_str(), O_RDONLY | O_CLOEXEC);
}

// The whole file behind fd. Response files are read on every request, so this
// makes as few system calls as it can: a short read of a regular file is its end.
std::string ReadWhole(int fd, const std::string& name) {
  std::string text;
  std::size_t chunk = 4096;
  for (;;) {
    std::size_t start = text.size();
    text.resize(start + chunk);
    ssize_t got = ::read(fd, text.data() + start, chunk);
    if (got < 0) {
      if (errno == EINTR) {
        text.resize(start);
        continue;
      }
      throw EProtocolError("Cannot read file \"" + name + "\"");
    }
    text.resize(start + static_cast<std::size_t>(got));
    if (static_cast<std::size_t>(got) < chunk) break;
    chunk *= 2;
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

std::string ValidateResponse(std::string text, const std::string& name) {
  try {
    TMessageDocument document(text);
    if (!document.Root()) throw EProtocolError("no root element");
  } catch (const EProtocolError& error) {
    throw EProtocolError("File \"" + name + "\" is not a well-formed XML document: " +
                         error.what());
  }
  return text;
}

}  // namespace

std::string LoadFromFileUTF8(const fs::path& folder, const std::string& name) {
  // The peer may see this message (HTTP 500 body), so it names the file, not the folder.
  if (!IsPlainFileName(name)) throw EProtocolError("Cannot open file \"" + name + "\"");
  TFileHandle file(OpenInFolder(folder, name));
  if (file.Get() < 0) throw EProtocolError("Cannot open file \"" + name + "\"");
  return ReadWhole(file.Get(), name);
}

std::optional<std::string> LoadResponseFileIfPresent(const fs::path& folder,
                                                     const std::string& name) {
  if (!IsPlainFileName(name)) return std::nullopt;
  TFileHandle file(OpenInFolder(folder, name));
  if (file.Get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw EProtocolError("Cannot open file \"" + name + "\"");
  }
  return ValidateResponse(ReadWhole(file.Get(), name), name);
}

std::string LoadResponseFile(const fs::path& folder, const std::string& name) {
  return ValidateResponse(LoadFromFileUTF8(folder, name), name);
}
