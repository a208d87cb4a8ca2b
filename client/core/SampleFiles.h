#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The names of every "*.xml" entry of folder (folders included), sorted by name
// without regard to letter case.
std::vector<std::string> ListSampleFiles(const std::filesystem::path& folder);

// Writes text (UTF-8, line breaks as given) as a new sample in folder and returns its
// name: the typed name, with ".xml" added when it does not end so. Throws
// EProtocolError for an empty name, one with a folder part, or one already taken.
std::string SaveSampleFile(const std::filesystem::path& folder, const std::string& typedName,
                           const std::string& text);

// The whole content of folder/name as UTF-8 text, a leading byte-order mark
// skipped and line breaks untouched. Throws EProtocolError.
std::string LoadSampleFile(const std::filesystem::path& folder, const std::string& name);
