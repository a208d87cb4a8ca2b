/*
 * Reads and writes a whole file as raw bytes, in binary mode so no newline translation happens on
 * any platform.
 */
#include "StoreKinds.h"

#include <fstream>
#include <sstream>

std::string FileText(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

void WriteFileText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}
