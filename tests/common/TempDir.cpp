/*
 * Creates a unique folder under the system temp folder via mkdtemp and removes it recursively on
 * destruction, ignoring errors.
 */
#include "TempDir.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kit-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  fPath = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(fPath, ignored);
}
