#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The names of every "*.xml" entry of folder (folders included), in the order the
// folder listing returns them.
std::vector<std::string> ListSampleFiles(const std::filesystem::path& folder);

// One entry of the sample list and the folder its file is in.
struct TSampleEntry {
  std::string Name;
  std::filesystem::path Folder;
  bool operator==(const TSampleEntry&) const = default;
};

// The samples of every folder, searched in the order given (see DataFolders): a name
// found in an earlier folder hides the same name in a later one, so the operator's
// own file wins over a shipped one.
std::vector<TSampleEntry> ListSampleEntries(const std::vector<std::filesystem::path>& folders);

// The whole content of folder/name as UTF-8 text, a leading byte-order mark
// skipped and line breaks untouched. Throws EProtocolError.
std::string LoadSampleFile(const std::filesystem::path& folder, const std::string& name);
