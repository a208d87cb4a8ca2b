#pragma once

// Whole-file access for the file-backed settings stores. Two programs may write
// one file at the same moment, so every change runs under an exclusive flock on
// "<file>.lock" beside it: the file is read afresh, changed, written to a
// temporary file in the same folder, flushed to disk and renamed over the
// original. Readers never lock: they see either the old or the new file whole.
// A settings file that is a symbolic link is written through it: the lock, the
// temporary file and the rename are beside the link's final target. A writer
// killed before its rename leaves its temporary file; the next change removes it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// The file's bytes, or nothing when it does not exist; EIniFileError when it
// exists but cannot be read.
std::optional<std::string> ReadSettingsFile(const std::filesystem::path& file);

// Runs change on the current contents (nothing for a missing file) under the
// lock; when it returns text, that text replaces the file atomically. Missing
// folders are created when createFolders is set. newFileMode is the mode of a file made fresh; a
// replaced file keeps its mode. Errors raise EIniFileError naming the file.
void UpdateSettingsFile(
    const std::filesystem::path& file, unsigned newFileMode, bool createFolders,
    const std::function<std::optional<std::string>(const std::optional<std::string>& current)>&
        change);

// Called with the temporary file once it is written and flushed, just before the
// rename; lets a test stop or kill a writer at that moment. Empty by default.
void SetSettingsTempWrittenHook(std::function<void(const std::filesystem::path& temp)> hook);
