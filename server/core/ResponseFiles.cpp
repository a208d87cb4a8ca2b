#include "ResponseFiles.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "MessageEnvelope.h"
#include "ProtocolError.h"

namespace fs = std::filesystem;

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

bool ExistsResponseFile(const fs::path& folder, const std::string& name) {
  if (!IsPlainFileName(name)) return false;
  std::error_code error;
  return fs::exists(folder / name, error);
}

std::string LoadFromFileUTF8(const fs::path& folder, const std::string& name) {
  // The peer may see this message (HTTP 500 body), so it names the file, not the folder.
  if (!IsPlainFileName(name)) throw EProtocolError("Cannot open file \"" + name + "\"");
  std::ifstream file(folder / name, std::ios::binary);
  if (!file) throw EProtocolError("Cannot open file \"" + name + "\"");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) throw EProtocolError("Cannot read file \"" + name + "\"");
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

std::string LoadResponseFile(const fs::path& folder, const std::string& name) {
  std::string text = LoadFromFileUTF8(folder, name);
  try {
    TMessageDocument document(text);
    if (!document.Root()) throw EProtocolError("no root element");
  } catch (const EProtocolError& error) {
    throw EProtocolError("File \"" + name + "\" is not a well-formed XML document: " +
                         error.what());
  }
  return text;
}
