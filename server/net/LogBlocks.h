#pragma once

#include <string>

#include "RequestHandler.h"

namespace kitnet {

// Logs text between two rule lines ("----------", "==========") as one text, which
// costs the log a third of three; the lines are the same as from three.
void LogBetweenRules(const TServerContext& context, const std::string& rule,
                     const std::string& text);

}  // namespace kitnet
