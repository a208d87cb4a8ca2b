#pragma once

#include <map>
#include <string>
#include <vector>

#include "ControlValues.h"

// A window's controls as its .ui file designs them, generated at build time by
// uidefaults: the designer's file stays the one source of every start value.
struct TDesignedControls {
  TControlValues Values;  // line edits, check boxes, radio buttons, combo boxes
  std::map<std::string, std::string> RadioGroups;  // radio button: the widget holding its group
  std::map<std::string, std::vector<std::string>> ComboItems;  // combo box: its items in order
  std::map<std::string, std::string> PageTitles;  // page of a tab widget: its tab's caption
  // Page of a tab widget: its controls in the order of the design.
  std::map<std::string, std::vector<std::string>> PageControls;
  // Control: the caption that names it on the window (a check box's own text, else the
  // label beside or above it), without accelerator marks. Controls without one are left out.
  std::map<std::string, std::string> Captions;
};

// Sets one control of values by name from a text, as the operator could set it in
// the window: a line edit takes the text as it is, unless it holds a character a
// message cannot carry (CheckFieldText); a check box "1", "0", "true",
// "false", "yes" or "no"; a radio button only "1", "true" or "yes", which clears the
// others of its group; a combo box one of its items, by text. Throws
// std::invalid_argument with a message naming the control.
void SetDesignedValue(const TDesignedControls& design, TControlValues& values,
                      const std::string& name, const std::string& text);
