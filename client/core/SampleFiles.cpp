#include "SampleFiles.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "ProtocolError.h"

namespace fs = std::filesystem;

namespace {

// The match is blind to letter case, as the folder listing of the operator's
// platform is.
bool IsSampleName(const std::string& name) {
  static const std::string kSuffix = ".xml";
  if (name.size() < kSuffix.size()) return false;
  for (std::size_t i = 0; i < kSuffix.size(); ++i) {
    const char ch = name[name.size() - kSuffix.size() + i];
    const char lower = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    if (lower != kSuffix[i]) return false;
  }
  return true;
}

std::string PathText(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::vector<std::string> ListSampleFiles(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = PathText(it->path().filename());
    if (IsSampleName(name)) names.push_back(name);
  }
  return names;
}

std::vector<TSampleEntry> ListSampleEntries(const std::vector<fs::path>& folders) {
  std::vector<TSampleEntry> entries;
  std::set<std::string> seen;
  for (const fs::path& folder : folders) {
    for (std::string& name : ListSampleFiles(folder)) {
      if (seen.insert(name).second) entries.push_back({.Name = std::move(name), .Folder = folder});
    }
  }
  return entries;
}

std::string LoadSampleFile(const fs::path& folder, const std::string& name) {
  const fs::path path = folder / fs::path(std::u8string(name.begin(), name.end()));
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status) || fs::is_directory(status)) {
    throw EProtocolError("The specified file was not found");
  }
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    const int reason = errno;
    throw EProtocolError("Cannot open file \"" + PathText(path) + "\". " + std::strerror(reason));
  }
  std::string content((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (stream.bad()) {
    const int reason = errno;
    throw EProtocolError("Cannot open file \"" + PathText(path) + "\". " + std::strerror(reason));
  }
  static const std::string kBom = "\xEF\xBB\xBF";
  if (content.compare(0, kBom.size(), kBom) == 0) content.erase(0, kBom.size());
  return content;
}
