#include "NSys.h"

std::string DirWithBackslash(const std::string& path) {
  if (path.empty()) return "C:\\";
  if (path.back() != '\\') return path + "\\";
  return path;
}
