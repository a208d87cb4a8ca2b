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

// The folders to look in for one kind of file ("samples", "responses"), in order: the
// program's own folder, then UserDataFolder()/kind, then each shared folder/kind.
// Repeats are left out.
std::vector<std::filesystem::path> DataFolders(const std::filesystem::path& programFolder,
                                               const std::string& kind);

// The About box's account of where a program looks: each folder of DataFolders for
// every kind, in order, marked when it is there. One line a folder.
std::string DescribeDataFolders(const std::filesystem::path& programFolder,
                                const std::vector<std::string>& kinds);
