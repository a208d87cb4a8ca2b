/*
 * Sets one control of a window's values from a text after checking the text against the generated
 * design. The name is looked up first among combo boxes, then among line edits, then among check
 * boxes. A check box that also appears in RadioGroups is a radio button, and checking it rewrites
 * every member of its group.
 */
#include "DesignedControls.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

#include "MessageEnvelope.h"

namespace {

// Case is folded first, so "TRUE" and "Yes" count, but "" or " 1" gives nothing.
std::optional<bool> ParseSwitch(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  if (text == "1" || text == "true" || text == "yes") return true;
  if (text == "0" || text == "false" || text == "no") return false;
  return std::nullopt;
}

}  // namespace

void SetDesignedValue(const TDesignedControls& design, TControlValues& values,
                      const std::string& name, const std::string& text) {
  if (auto items = design.ComboItems.find(name); items != design.ComboItems.end()) {
    auto item = std::find(items->second.begin(), items->second.end(), text);
    if (item == items->second.end())
      throw std::invalid_argument("\"" + text + "\" is not an item of " + name);
    // Items match exactly and with case. The stored index is the position of the first equal item.
    values.Indexes[name] = static_cast<int>(item - items->second.begin());
    values.Texts[name] = text;
    return;
  }
  if (design.Values.Texts.contains(name)) {
    if (auto fault = CheckFieldText(name, text)) throw std::invalid_argument(*fault);
    values.Texts[name] = text;
    return;
  }
  if (!design.Values.Checks.contains(name)) throw std::invalid_argument("No control named " + name);
  const std::optional<bool> on = ParseSwitch(text);
  if (!on) throw std::invalid_argument(name + " takes 1 or 0, not \"" + text + "\"");
  auto group = design.RadioGroups.find(name);
  if (group == design.RadioGroups.end()) {
    values.Checks[name] = *on;
    return;
  }
  // As in the window, a radio button is cleared only by checking another of its group.
  if (!*on)
    throw std::invalid_argument(name + " is a radio button: check another of its group instead");
  // Each button with the same holding widget is set, and it is true only for name, so just one of
  // the group ends up checked.
  for (const auto& [other, holder] : design.RadioGroups)
    if (holder == group->second) values.Checks[other] = other == name;
}
