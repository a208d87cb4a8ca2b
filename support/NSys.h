#pragma once

// System helpers of the support library.
//
// Shell folders on Linux: there is no shell, so GetShellFolderPath knows one
// folder, the machine-wide application-data folder (CSIDL_COMMON_APPDATA). It is
// /var/lib/QRT-kit when that folder exists and is writable (or can be created),
// else QRT-kit under the user's data folder ($XDG_DATA_HOME, else
// ~/.local/share); StartSupportUnit installs the choice, and tests install a
// folder of their own with SetCommonAppDataFolder. Paths handed out by
// GetShellFolderPath end in "/", the separator the settings store uses; a folder
// that is unknown or cannot be created gives "/" (the root, as the Windows shell
// failure gives the system drive's root "C:\").

#include <filesystem>
#include <string>

// Shell folder ids and flags, with their Windows values.
constexpr int CSIDL_COMMON_APPDATA = 0x0023;
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr int CSIDL_FOLDER_MASK = 0x00FF;
constexpr int SHGFP_TYPE_CURRENT = 0;

// Shell folder by id, always ending in "/"; "/" when there is none.
std::string GetShellFolderPath(int Csidl, int Flags);

// Folder path with a trailing backslash; empty text gives "C:\" (Windows form).
std::string DirWithBackslash(const std::string& Path);

// Folder path with a trailing "/"; empty text gives "/" (the native form).
std::string DirWithSeparator(const std::string& Path);

// The text between occurrence First and occurrence Last of Sep (counted from 1);
// First <= 0 starts at the beginning, too few occurrences of Last runs to the end.
std::string ExtractFieldRange(char Sep, const std::string& S, int First, int Last);
std::u16string ExtractFieldRange(char16_t Sep, const std::u16string& S, int First, int Last);

// Where CSIDL_COMMON_APPDATA lies; an empty path means there is none.
void SetCommonAppDataFolder(const std::filesystem::path& folder);
std::filesystem::path CommonAppDataFolder();

// The folder chosen for CSIDL_COMMON_APPDATA when nothing was installed.
std::filesystem::path DefaultCommonAppDataFolder();

// Seeds the program-wide pseudo-random generator (std::rand) once per call.
void SeedRandomGenerator();
