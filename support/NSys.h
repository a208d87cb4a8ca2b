#pragma once

#include <string>

// Folder path with a trailing backslash; empty text gives "C:\".
std::string DirWithBackslash(const std::string& path);
