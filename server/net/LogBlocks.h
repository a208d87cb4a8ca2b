#pragma once

#include <string>

#include "RequestHandler.h"

namespace kitnet {

// Logs text between two rule lines ("----------", "==========") in one hand-over,
// so that fifty connections take the log's lock a third as often; the lines are
// the same as from three.
void LogBetweenRules(const TServerContext& context, const std::string& rule,
                     const std::string& text);

}  // namespace kitnet
