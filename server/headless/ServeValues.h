#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "ControlValues.h"
#include "DesignedControls.h"

// A values file that cannot be taken; the message names the file and line.
class EValuesFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The design's values with the "name=value" lines of the [Form1] section of an INI
// text set over them by control name (SetDesignedValue). Names and values are read
// trimmed; lines starting with ";" or "#" are comments; other sections are skipped.
// sourceName prefixes messages: "values.ini:3: No control named Edit99".
TControlValues ApplyValuesText(const TDesignedControls& design, const std::string& text,
                               const std::string& sourceName);

// ApplyValuesText of a file read whole; an unreadable file is an error too.
TControlValues ApplyValuesFile(const TDesignedControls& design, const std::filesystem::path& file);
