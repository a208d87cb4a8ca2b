#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Utf8Text.h"

// How the log shortens what is too long: the log book, the pane and interface-serve's
// log file all cut a text the same way, and break it into lines as ForEachTextLine
// does, so a line is the same line wherever it is shown or written.

// A logged text longer than limit bytes: its start and "… [N characters left out]".
// Shorter texts stay as they are.
std::string ShortenLogText(std::string_view text, std::size_t limit);
