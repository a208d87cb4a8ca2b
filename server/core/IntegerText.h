#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// A 32-bit signed decimal integer with an optional sign and nothing else around it;
// nullopt for any other text, an empty one and one out of range included.
std::optional<std::int32_t> ParseInt32(std::string_view text);
