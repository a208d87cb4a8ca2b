#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The names of every "*.xml" entry of folder (folders included), sorted by name
// without regard to letter case.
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

// Where a saved request goes: beside the program when that folder can be written (the
// build folder, a portable copy), else the user's sample folder, created when needed.
std::filesystem::path SampleSaveFolder(const std::filesystem::path& programFolder);

// Writes text (UTF-8, line breaks as given) as a new sample in folder and returns its
// name: the typed name, with ".xml" added when it does not end so. Throws
// EProtocolError for an empty name, one with a folder part, or one already taken.
std::string SaveSampleFile(const std::filesystem::path& folder, const std::string& typedName,
                           const std::string& text);

// The whole content of folder/name as UTF-8 text, a leading byte-order mark
// skipped and line breaks untouched. Throws EProtocolError.
std::string LoadSampleFile(const std::filesystem::path& folder, const std::string& name);
