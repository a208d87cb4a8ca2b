#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The names of every "*.xml" entry of folder (folders included), in the order the
// folder listing returns them.
std::vector<std::string> ListSampleFiles(const std::filesystem::path& folder);

// The whole content of folder/name as UTF-8 text, a leading byte-order mark
// skipped and line breaks untouched. Throws EProtocolError.
std::string LoadSampleFile(const std::filesystem::path& folder, const std::string& name);
