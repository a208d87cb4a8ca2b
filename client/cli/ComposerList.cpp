/*
 * Builds the composer list. Pages other than skipPage are ordered by caption through a multimap,
 * so two pages sharing a caption both stay. Each page gives one line per control of its design,
 * and a page absent from PageControls gives a single line. The shared fields follow, but only
 * those with a start value. FieldLine adds the control's caption when the design has one, then its
 * text value, or 1 or 0 for a check.
 */
#include "ComposerList.h"

#include <map>
#include <vector>

namespace {

// Read by every composer, whichever page it belongs to (see Composers.h).
const std::vector<std::string> kSharedFields = {"Edit_UserData", "CheckBox1"};

std::string FieldLine(const std::string& composer, const std::string& name,
                      const TDesignedControls& design, const TControlValues& values) {
  std::string line = composer + ": " + name;
  auto caption = design.Captions.find(name);
  if (caption != design.Captions.end()) line += " \"" + caption->second + "\"";
  auto text = values.Texts.find(name);
  auto check = values.Checks.find(name);
  // A text value wins when a control has both. A control with neither ends right after its name or
  // caption.
  if (text != values.Texts.end())
    line += " " + text->second;
  else if (check != values.Checks.end())
    line += check->second ? " 1" : " 0";
  return line + "\n";
}

}  // namespace

std::string FormatComposerList(const TDesignedControls& design, const TControlValues& values,
                               const std::string& skipPage) {
  std::multimap<std::string, std::string> pagesByTitle;
  for (const auto& [page, title] : design.PageTitles)
    if (page != skipPage) pagesByTitle.emplace(title, page);
  std::string text;
  for (const auto& [title, page] : pagesByTitle) {
    auto controls = design.PageControls.find(page);
    if (controls == design.PageControls.end()) {
      text += title + ": no fields of its own\n";
      continue;
    }
    for (const std::string& name : controls->second) text += FieldLine(title, name, design, values);
  }
  for (const std::string& name : kSharedFields)
    if (values.Texts.contains(name) || values.Checks.contains(name))
      text += FieldLine("every request", name, design, values);
  return text;
}
