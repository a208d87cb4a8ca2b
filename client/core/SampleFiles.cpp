/*
 * Lists, saves and loads request sample files, which are files whose names end in .xml in any
 * letter case. Listings from several folders are merged, with the first folder winning for a
 * repeated name, and sorted without regard to case. Saving picks a writable folder and refuses to
 * replace an existing file. Loading drops a UTF-8 byte-order mark and decodes the content as
 * UTF-8.
 */
#include "SampleFiles.h"

#include <unistd.h>
#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "DataFolders.h"
#include "ProtocolError.h"
#include "Utf8Text.h"

namespace fs = std::filesystem;

namespace {

char LowerAscii(char ch) {
  // Only ASCII letters are folded; the bytes of multi-byte UTF-8 characters pass unchanged.
  return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// The match is blind to letter case, as the folder listing of the operator's
// platform is.
bool IsSampleName(const std::string& name) {
  static const std::string kSuffix = ".xml";
  if (name.size() < kSuffix.size()) return false;
  for (std::size_t i = 0; i < kSuffix.size(); ++i) {
    // The last four bytes are compared after folding, so "A.XML" matches and a name shorter than
    // the suffix does not.
    const char ch = name[name.size() - kSuffix.size() + i];
    if (LowerAscii(ch) != kSuffix[i]) return false;
  }
  return true;
}

// "a.xml" < "B.xml" < "c.xml"; names equal but for case keep a fixed order.
bool SampleNameBefore(const std::string& left, const std::string& right) {
  std::string foldedLeft = left;
  std::string foldedRight = right;
  std::ranges::transform(foldedLeft, foldedLeft.begin(), LowerAscii);
  std::ranges::transform(foldedRight, foldedRight.begin(), LowerAscii);
  if (foldedLeft != foldedRight) return foldedLeft < foldedRight;
  // Names that are equal after folding fall back to a byte comparison, which makes the order
  // total: "A.xml" comes before "a.xml".
  return left < right;
}

std::string PathText(const fs::path& path) {
  // u8string gives the path as UTF-8, and its bytes are copied into a plain string.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::vector<std::string> ListSampleFiles(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // A missing or unreadable folder, or an error during the listing, ends the loop quietly with the
  // names read so far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = PathText(it->path().filename());
    if (IsSampleName(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), SampleNameBefore);
  return names;
}

std::vector<TSampleEntry> ListSampleEntries(const std::vector<fs::path>& folders) {
  std::vector<TSampleEntry> entries;
  std::set<std::string> seen;
  for (const fs::path& folder : folders) {
    for (std::string& name : ListSampleFiles(folder)) {
      // seen holds names exactly as spelled, so a repeat in a later folder is skipped, but names
      // that differ only in case are both listed.
      if (seen.insert(name).second) entries.push_back({.Name = std::move(name), .Folder = folder});
    }
  }
  // One list in name order, wherever each file lies.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TSampleEntry& a, const TSampleEntry& b) {
                     return SampleNameBefore(a.Name, b.Name);
                   });
  return entries;
}

fs::path SampleSaveFolder(const fs::path& programFolder) {
  // The program folder is used only when it is not an installed one and the process can write to
  // it. Otherwise a samples folder under the user data folder is used, created if missing, with
  // any creation error ignored here.
  if (!IsInstalledProgramFolder(programFolder) && ::access(programFolder.c_str(), W_OK) == 0)
    return programFolder;
  const fs::path user = UserDataFolder() / "samples";
  std::error_code ignored;
  fs::create_directories(user, ignored);
  return user;
}

std::string SaveSampleFile(const fs::path& folder, const std::string& typedName,
                           const std::string& text) {
  std::string name = typedName;
  if (name.empty()) throw EProtocolError("The sample needs a name.");
  // A name containing a slash or backslash, or equal to "." or "..", would point at a folder or at
  // a path outside folder.
  if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..")
    throw EProtocolError("A sample name cannot name a folder: " + name);
  // Example: "req" becomes "req.xml", while "req.XML" stays as typed.
  if (!IsSampleName(name)) name += ".xml";
  const fs::path path = folder / fs::path(std::u8string(name.begin(), name.end()));
  std::error_code error;
  // symlink_status makes a dangling link count as existing; an error reading the status counts as
  // not existing.
  if (fs::exists(fs::symlink_status(path, error)))
    throw EProtocolError("A sample named \"" + name + "\" exists already.");
  std::ofstream stream(path, std::ios::binary);
  if (!stream) {
    // errno is read at once, before building the message can change it.
    const int reason = errno;
    throw EProtocolError("Cannot create file \"" + PathText(path) + "\". " + std::strerror(reason));
  }
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  stream.close();
  // The check comes after close, so a failure while flushing is reported too.
  if (!stream) {
    const int reason = errno;
    throw EProtocolError("Cannot write file \"" + PathText(path) + "\". " + std::strerror(reason));
  }
  return name;
}

std::string LoadSampleFile(const fs::path& folder, const std::string& name) {
  const fs::path path = folder / fs::path(std::u8string(name.begin(), name.end()));
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // A missing path, one whose status cannot be read, and a folder all give the same not-found
  // message.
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
  // A leading byte-order mark is removed before decoding.
  if (content.compare(0, kBom.size(), kBom) == 0) content.erase(0, kBom.size());
  // A sample saved in another encoding is read as UTF-8 all the same.
  DecodeUtf8InPlace(content);
  return content;
}
