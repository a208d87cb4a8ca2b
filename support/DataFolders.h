#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Where the kit's programs find their files. A program looks beside itself first, so
// the build folder and a portable copy work as they are; an installed program then
// looks in the user's folder and last in the folders its package shipped.

// $XDG_CONFIG_HOME (else ~/.config), the base of the user's settings.
std::filesystem::path UserConfigHome();
// $XDG_CONFIG_HOME/interface-kit: the user's certificates and trust.
std::filesystem::path UserConfigFolder();
// $XDG_DATA_HOME/interface-kit (else ~/.local/share/interface-kit).
std::filesystem::path UserDataFolder();
// Each absolute folder of $XDG_DATA_DIRS (else /usr/local/share:/usr/share) with
// interface-kit appended, in order.
std::vector<std::filesystem::path> SharedDataFolders();

// True when programFolder is where a package installed the program: a "bin" folder
// whose prefix holds share/interface-kit, or the system's own bin folders. Such a
// folder is the system's; the program neither reads its files there nor writes there.
bool IsInstalledProgramFolder(const std::filesystem::path& programFolder);

// The folders to look in for one kind of file ("samples", "responses"), in order: the
// program's own folder (left out for an installed program), then UserDataFolder()/kind,
// then each shared folder/kind. Repeats are left out.
std::vector<std::filesystem::path> DataFolders(const std::filesystem::path& programFolder,
                                               const std::string& kind);

// The About box's account of where a program looks: each folder of DataFolders for
// every kind, in order, marked when it is there. One line a folder.
std::string DescribeDataFolders(const std::filesystem::path& programFolder,
                                const std::vector<std::string>& kinds);
