/*
 * Path and text helpers. GetShellFolderPath handles only the common application-data id: it reads
 * the folder installed through SetCommonAppDataFolder under a mutex, can create it, and returns
 * text ending in "/". DefaultCommonAppDataFolder chooses a candidate folder by how writable it is
 * and by environment variables. ExtractFieldRange cuts narrow or UTF-16 text between occurrences
 * of a separator.
 */
#include "NSys.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <random>
#include <system_error>

namespace {

// Guards gCommonAppDataFolder so that one thread can install it while another reads it; readers
// get a copy taken under the lock.
std::mutex gFolderLock;
std::filesystem::path gCommonAppDataFolder;

template <typename TText>
TText ExtractRange(typename TText::value_type sep, const TText& s, int first, int last) {
  // This also covers Last == First. Example with ',' in "a,b,c,d": First 1, Last 3 gives start 2
  // and end 5, so "b,c"; First 0, Last 2 gives "a,b".
  if (last <= first) return TText();
  // Positions of occurrences, counted from 1; npos stands for "not that many".
  auto occurrence = [&](int n) {
    typename TText::size_type pos = TText::npos;
    typename TText::size_type from = 0;
    for (int i = 0; i < n; ++i) {
      pos = s.find(sep, from);
      if (pos == TText::npos) return TText::npos;
      from = pos + 1;
    }
    return pos;
  };
  typename TText::size_type start = 0;
  if (first > 0) {
    const auto pos = occurrence(first);
    // Fewer than First separators puts the start past the text, so nothing is returned.
    if (pos == TText::npos) return TText();
    start = pos + 1;
  }
  typename TText::size_type end = s.size();
  if (last >= 1) {
    const auto pos = occurrence(last);
    // Fewer than Last separators leave end at the text's size, so the range runs to the end.
    if (pos != TText::npos) end = pos;
  }
  return s.substr(start, end - start);
}

// A folder that does not exist yet counts as writable when its direct parent is a writable,
// searchable directory.
bool IsWritableFolder(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::is_directory(folder, error))
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
  const auto parent = folder.parent_path();
  return std::filesystem::is_directory(parent, error) && ::access(parent.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::string GetShellFolderPath(int Csidl, int /*Flags*/) {
  std::filesystem::path folder;
  // The mask strips flag bits such as CSIDL_FLAG_CREATE from the id; any other id leaves the
  // folder empty.
  if ((Csidl & CSIDL_FOLDER_MASK) == CSIDL_COMMON_APPDATA) folder = CommonAppDataFolder();
  if (!folder.empty() && (Csidl & CSIDL_FLAG_CREATE) != 0) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // The shell reports no path when it cannot create the folder.
    if (error) folder.clear();
  }
  // An empty folder, whether unknown or failed to create, becomes "/" here.
  return DirWithSeparator(folder.string());
}

std::string DirWithBackslash(const std::string& Path) {
  if (Path.empty()) return "C:\\";
  if (Path.back() != '\\') return Path + "\\";
  return Path;
}

std::string DirWithSeparator(const std::string& Path) {
  if (Path.empty()) return "/";
  if (Path.back() != '/') return Path + "/";
  return Path;
}

std::string ExtractFieldRange(char Sep, const std::string& S, int First, int Last) {
  return ExtractRange(Sep, S, First, Last);
}

std::u16string ExtractFieldRange(char16_t Sep, const std::u16string& S, int First, int Last) {
  return ExtractRange(Sep, S, First, Last);
}

void SetCommonAppDataFolder(const std::filesystem::path& folder) {
  std::lock_guard lock(gFolderLock);
  gCommonAppDataFolder = folder;
}

std::filesystem::path CommonAppDataFolder() {
  std::lock_guard lock(gFolderLock);
  return gCommonAppDataFolder;
}

std::filesystem::path DefaultCommonAppDataFolder() {
  const std::filesystem::path machineWide = "/var/lib/QRT-kit";
  // A relative XDG_DATA_HOME is ignored and HOME is tried instead.
  if (IsWritableFolder(machineWide)) return machineWide;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && dataHome[0] == '/') return std::filesystem::path(dataHome) / "QRT-kit";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0')
    return std::filesystem::path(home) / ".local/share/QRT-kit";
  // When neither variable is usable, the machine-wide folder is returned even though it failed the
  // check.
  return machineWide;
}

void SeedRandomGenerator() {
  std::random_device source;
  // Each call reseeds, which restarts the sequence that std::rand gives.
  std::srand(source());
}
