#pragma once

#include <stdexcept>
#include <string>

// Every failure of the settings store: a file that cannot be read, parsed or
// written, or a value of the wrong kind. The message names the file.
class EIniFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
