/*
 * Works out the folders the kit reads and writes, from HOME and the XDG variables, falling back to
 * their standard defaults. DataFolders builds the ordered search list for one kind of file. It
 * uses IsInstalledProgramFolder to decide whether the program's own folder takes part, and AddOnce
 * to drop repeats while keeping the first position. DescribeDataFolders renders that list for
 * display.
 */
#include "DataFolders.h"

#include <algorithm>
#include <cstdlib>

namespace fs = std::filesystem;

namespace {

constexpr const char* kKitFolder = "interface-kit";

// An XDG variable counts only when it holds an absolute path.
const char* AbsoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

// An empty HOME counts as unset. The temporary directory is the last resort.
fs::path HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  return fs::temp_directory_path();
}

// Compares lexically normalized paths, so "/usr/./share" and "/usr/share" count as one. The first
// occurrence keeps its place, preserving the search order.
void AddOnce(std::vector<fs::path>& folders, const fs::path& folder) {
  const fs::path normal = folder.lexically_normal();
  if (std::find(folders.begin(), folders.end(), normal) == folders.end()) folders.push_back(normal);
}

}  // namespace

fs::path UserConfigHome() {
  if (const char* configHome = AbsoluteVariable("XDG_CONFIG_HOME")) return configHome;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return fs::path(home) / ".config";
  return fs::temp_directory_path();
}

fs::path UserConfigFolder() {
  return UserConfigHome() / kKitFolder;
}

fs::path UserDataFolder() {
  if (const char* dataHome = AbsoluteVariable("XDG_DATA_HOME"))
    return fs::path(dataHome) / kKitFolder;
  return HomeFolder() / ".local" / "share" / kKitFolder;
}

std::vector<fs::path> SharedDataFolders() {
  const char* variable = std::getenv("XDG_DATA_DIRS");
  const std::string dirs =
      variable != nullptr && variable[0] != '\0' ? variable : "/usr/local/share:/usr/share";
  std::vector<fs::path> folders;
  std::size_t start = 0;
  // The condition uses <= so a final entry, even an empty one after a trailing colon, is split
  // off. From "/a::b:/c", only "/a" and "/c" are kept, since empty and relative entries are
  // dropped.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string entry = dirs.substr(start, end - start);
    if (!entry.empty() && entry.front() == '/') AddOnce(folders, fs::path(entry) / kKitFolder);
    start = end + 1;
  }
  return folders;
}

bool IsInstalledProgramFolder(const fs::path& programFolder) {
  fs::path folder = programFolder.lexically_normal();
  // A trailing slash leaves an empty filename, so "/usr/bin/" becomes "/usr/bin" before the check.
  if (!folder.has_filename()) folder = folder.parent_path();
  if (folder.filename() != "bin") return false;
  const fs::path prefix = folder.parent_path();
  // Any other prefix counts as installed only when share/interface-kit exists under it:
  // "/opt/kit/bin" needs "/opt/kit/share/interface-kit". A failed check counts as not installed.
  if (prefix == "/" || prefix == "/usr" || prefix == "/usr/local") return true;
  std::error_code ignored;
  return fs::is_directory(prefix / "share" / kKitFolder, ignored);
}

std::vector<fs::path> DataFolders(const fs::path& programFolder, const std::string& kind) {
  std::vector<fs::path> folders;
  // An empty program folder is simply left out.
  if (!programFolder.empty() && !IsInstalledProgramFolder(programFolder))
    AddOnce(folders, programFolder);
  AddOnce(folders, UserDataFolder() / kind);
  for (const fs::path& shared : SharedDataFolders()) AddOnce(folders, shared / kind);
  return folders;
}

std::string DescribeDataFolders(const fs::path& programFolder, const std::vector<std::string>& kinds) {
  std::string text;
  for (const std::string& kind : kinds) {
    text += "The " + kind + " are looked for in this order; the first file of a name wins:\n";
    for (const fs::path& folder : DataFolders(programFolder, kind)) {
      std::error_code ignored;
      // "(in use)" only means the folder exists as a directory.
      text += "  " + folder.string() + (fs::is_directory(folder, ignored) ? "  (in use)" : "  (absent)") + "\n";
    }
  }
  text += "Certificates and trusted.pem of this user: " + UserConfigFolder().string() + "\n";
  return text;
}
