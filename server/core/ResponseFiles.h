#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Response files: stored replies in the program folder, read fresh on every request.

// True for a name that can only mean a file directly in the program folder: not
// empty, no path separator of any platform, no NUL, not "." or "..". Reply file
// names come from the peer's message name, so anything else must find no file.
bool IsPlainFileName(const std::string& name);

// The whole file decoded as UTF-8, a leading byte-order mark dropped. Throws
// EProtocolError when the file is missing or unreadable or the name is not plain.
std::string LoadFromFileUTF8(const std::filesystem::path& folder, const std::string& name);

// LoadFromFileUTF8 after checking that the text is a well-formed XML document with
// a root element (an empty file is not). Throws EProtocolError naming the file.
std::string LoadResponseFile(const std::filesystem::path& folder, const std::string& name);

// LoadResponseFile when the program folder holds an entry of that name; nullopt
// when it holds none (or the name is not plain).
std::optional<std::string> LoadResponseFileIfPresent(const std::filesystem::path& folder,
                                                     const std::string& name);
