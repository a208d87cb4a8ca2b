/*
 * Decides the simplest rule conditions without XPath. ReadSimpleWhen turns a when of the form PATH
 * or PATH = 'TEXT' into child-step names and an optional literal. CollectPathValues walks those
 * steps down from a node, collecting each selected element's string-value. HoldsFor then judges
 * the collected values against the literal. A when in any other form comes back with an empty path
 * and no literal.
 */
#include "RulePath.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// The names of a path of child steps from the root ("/a/b/c"), or empty when the
// text is anything else.
std::vector<std::string> ReadChildPath(std::string_view text) {
  // Empty text also gives an empty vector, as does a trailing slash, a doubled slash or any
  // character outside a name: "/a/b" gives {"a", "b"}, while "/a/" and "/a[1]" give {}.
  std::vector<std::string> names;
  while (!text.empty()) {
    if (text.front() != '/') return {};
    text.remove_prefix(1);
    std::size_t length = 0;
    // A name may hold letters, digits and '_' anywhere, and '-' or '.' after its first character;
    // a name starting with a digit is refused below.
    while (length < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[length])) || text[length] == '_' ||
            (length > 0 && (text[length] == '-' || text[length] == '.'))))
      ++length;
    if (length == 0 || std::isdigit(static_cast<unsigned char>(text.front()))) return {};
    names.emplace_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return names;
}

// The XPath string-value of an element: all its descendant texts in order. Walked
// without recursion: a peer decides how deep a request nests, not the stack.
void AppendStringValue(pugi::xml_node node, std::string& out) {
  for (pugi::xml_node at = node.first_child(); at;) {
    if (at.type() == pugi::node_pcdata || at.type() == pugi::node_cdata) {
      out += at.value();
    } else if (at.type() == pugi::node_element && at.first_child()) {
      at = at.first_child();
      continue;
    }
    while (!at.next_sibling() && at.parent() != node) at = at.parent();
    at = at.next_sibling();
  }
}

}  // namespace

TSimpleWhen ReadSimpleWhen(std::string_view text) {
  TSimpleWhen simple;
  auto trim = [](std::string_view part) {
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front())))
      part.remove_prefix(1);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back())))
      part.remove_suffix(1);
    return part;
  };
  auto literal = [](std::string_view part) -> std::optional<std::string> {
    // A literal has the same quote mark at both ends and none of that mark inside.
    if (part.size() < 2 || (part.front() != '\'' && part.front() != '"') ||
        part.back() != part.front() ||
        part.substr(1, part.size() - 2).find(part.front()) != std::string_view::npos)
      return std::nullopt;
    return std::string(part.substr(1, part.size() - 2));
  };
  // Only the first '=' splits, so a literal on the left that itself holds '=' is not read as a
  // simple when.
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    simple.Path = ReadChildPath(trim(text));
    return simple;
  }
  std::string_view left = trim(text.substr(0, equals));
  std::string_view right = trim(text.substr(equals + 1));
  // A left side ending in '!', '<' or '>' means !=, <= or >=, which these forms do not cover; the
  // path stays empty.
  if (!left.empty() && (left.back() == '!' || left.back() == '<' || left.back() == '>'))
    return simple;
  if (auto value = literal(right)) {
    simple.Path = ReadChildPath(left);
    // When the other side is no child path, Literal stays unset as well, so every unsupported form
    // gives the same empty result.
    if (!simple.Path.empty()) simple.Literal = std::move(value);
  } else if (auto reversed = literal(left)) {
    simple.Path = ReadChildPath(right);
    if (!simple.Path.empty()) simple.Literal = std::move(reversed);
  }
  return simple;
}

void CollectPathValues(pugi::xml_node node, const std::vector<std::string>& path, std::size_t step,
                       std::vector<std::string>& values) {
  // Each matching child at each step recurses in turn, so values come in document order and the
  // recursion goes only as deep as the path. A step that matches no child adds nothing.
  if (step == path.size()) {
    AppendStringValue(node, values.emplace_back());
    return;
  }
  const char* name = path[step].c_str();
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && std::strcmp(name, child.name()) == 0)
      CollectPathValues(child, path, step + 1, values);
}

bool HoldsFor(const std::vector<std::string>& values, const std::optional<std::string>& literal) {
  // Example: values {"", "5"} hold for literal "5", for literal "" and with no literal; no values
  // hold in any case.
  if (!literal) return !values.empty();
  return std::find(values.begin(), values.end(), *literal) != values.end();
}
