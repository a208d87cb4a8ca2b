#pragma once

#include <functional>
#include <string>

// Where the server's log texts go: one whole text per call, which may hold line
// breaks. The text is lent: a sink copies what it keeps, so a large request or
// reply is never copied whole only to be shortened.
using TLogSink = std::function<void(const std::string& text)>;
