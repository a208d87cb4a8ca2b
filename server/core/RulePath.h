#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

// A rule's when in one of the forms most rules use: a plain path of child steps from
// the root ("/package/parameters/card"), alone or compared with a string literal.
// Such a when is decided by walking the request, without the XPath machinery.
struct TSimpleWhen {
  std::vector<std::string> Path;  // empty: the when has none of these forms
  std::optional<std::string> Literal;
};

// Recognises "PATH" and "PATH = 'TEXT'" (or "TEXT" in double quotes, either side).
TSimpleWhen ReadSimpleWhen(std::string_view when);

// The string-values of the elements a path of child steps selects, in document order.
void CollectPathValues(pugi::xml_node node, const std::vector<std::string>& path, std::size_t step,
                       std::vector<std::string>& values);

// A node-set compared with a string is true when any of its nodes has that value;
// a node-set alone when it is not empty.
bool HoldsFor(const std::vector<std::string>& values, const std::optional<std::string>& literal);
