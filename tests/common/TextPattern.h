#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ECMAScript regular expressions for the tests. <regex> is compiled here only: each unit
// that instantiates it pays seconds, and several times that with the sanitizers.

// The groups (0 is the whole text) when the whole text matches, else nothing.
std::optional<std::vector<std::string>> MatchWhole(std::string_view text,
                                                   const std::string& pattern);
bool MatchesWhole(std::string_view text, const std::string& pattern);
// The groups of each match found in the text, in order.
std::vector<std::vector<std::string>> SearchAll(std::string_view text, const std::string& pattern,
                                                bool ignoreCase = false);
