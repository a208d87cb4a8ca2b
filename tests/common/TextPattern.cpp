/*
 * Thin wrappers over std::regex that copy each match's capture groups into plain strings,
 * compiling the pattern afresh on every call.
 */
#include "TextPattern.h"

#include <regex>

namespace {

// Group 0 is the whole match; a group that took no part in the match yields an empty string.
std::vector<std::string> GroupsOf(
    const std::match_results<std::string_view::const_iterator>& match) {
  std::vector<std::string> groups;
  for (const auto& group : match) groups.push_back(group.str());
  return groups;
}

}  // namespace

std::optional<std::vector<std::string>> MatchWhole(std::string_view text,
                                                   const std::string& pattern) {
  std::match_results<std::string_view::const_iterator> match;
  // regex_match succeeds only when the pattern covers the text from start to end, unlike a search.
  if (!std::regex_match(text.begin(), text.end(), match, std::regex(pattern))) return std::nullopt;
  return GroupsOf(match);
}

bool MatchesWhole(std::string_view text, const std::string& pattern) {
  return MatchWhole(text, pattern).has_value();
}

std::vector<std::vector<std::string>> SearchAll(std::string_view text, const std::string& pattern,
                                                bool ignoreCase) {
  const std::regex expression(
      pattern, ignoreCase ? std::regex::ECMAScript | std::regex::icase : std::regex::ECMAScript);
  std::vector<std::vector<std::string>> found;
  using TIterator = std::regex_iterator<std::string_view::const_iterator>;
  // The iterator steps over successive non-overlapping matches, so an empty result means no match
  // anywhere.
  for (TIterator it(text.begin(), text.end(), expression), end; it != end; ++it)
    found.push_back(GroupsOf(*it));
  return found;
}
