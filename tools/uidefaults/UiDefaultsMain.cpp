// uidefaults: reads a Qt Designer .ui file and writes a C++ source that defines a
// function returning the start values the form gives its controls (TDesignedControls).
//
//   uidefaults FORM.ui OUTPUT.cpp FUNCTION [UNDER]
//
// UNDER names a widget; only the controls inside it are taken.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "FieldLabels.h"

namespace {

// Everything gathered from the form, keyed by object name; std::map keeps keys sorted, so the same
// form always generates the same source text.
struct TDesign {
  std::map<std::string, std::string> Texts;
  std::map<std::string, bool> Checks;
  std::map<std::string, int> Indexes;
  // Radio button name to the name of its nearest enclosing widget, which is the group whose
  // buttons exclude each other.
  std::map<std::string, std::string> RadioGroups;
  std::map<std::string, std::vector<std::string>> ComboItems;
  // A widget carrying a title attribute, such as a tab page, mapped to that title; PageControls
  // lists the controls found inside each such page.
  std::map<std::string, std::string> PageTitles;
  std::map<std::string, std::vector<std::string>> PageControls;
  // Control name to caption, taken from a buddy label, the control's own text or a label paired by
  // position; a buddy may name a non-control, so Generate filters this by Names.
  std::map<std::string, std::string> Captions;
  // Every control name taken so far, used to reject duplicates and to filter Captions on output.
  std::set<std::string> Names;
  std::vector<std::string> RadioOrder;  // as the window creates them
  // Per parent widget: its labels without a buddy and its fields, placed, for the
  // window's rule that pairs a field with the label beside or above it.
  std::map<std::string, std::pair<std::vector<TPlacedControl>, std::vector<TPlacedControl>>> Placed;
  // Every named label's text without accelerators, looked up by PairCaptions once a label is
  // paired with a field.
  std::map<std::string, std::string> LabelTexts;
};

// Gives a null node when the property is absent; pugixml's null nodes let the chained child calls
// below yield empty text instead of failing.
pugi::xml_node FindProperty(pugi::xml_node widget, const char* name) {
  return widget.find_child_by_attribute("property", "name", name);
}

std::string StringProperty(pugi::xml_node widget, const char* name) {
  return FindProperty(widget, name).child("string").child_value();
}

bool BoolProperty(pugi::xml_node widget, const char* name) {
  // Only the exact text "true" counts, so a missing or malformed property reads as false.
  return std::string(FindProperty(widget, name).child("bool").child_value()) == "true";
}

// The nearest enclosing widget: layouts and their items are no parents in Qt.
std::string ParentWidgetName(pugi::xml_node widget) {
  // Starts from the parent so a widget is never its own parent; the result is empty when no widget
  // encloses it.
  for (pugi::xml_node node = widget.parent(); node; node = node.parent())
    if (std::string(node.name()) == "widget") return node.attribute("name").value();
  return {};
}

// Drops each single '&' that marks an accelerator and turns "&&" into one '&': "&Save && exit"
// becomes "Save & exit".
std::string WithoutAccelerators(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size() && text[i + 1] != '&') continue;
    if (text[i] == '&') ++i;
    out += text[i];
  }
  return out;
}

TPlacedControl PlaceOf(pugi::xml_node widget) {
  // Without a geometry property the rect node is null, so every coordinate and size reads as 0.
  pugi::xml_node rect = FindProperty(widget, "geometry").child("rect");
  const auto number = [&](const char* name) { return rect.child(name).text().as_int(); };
  return {.Name = widget.attribute("name").value(),
          .X = number("x"),
          .Y = number("y"),
          .Width = number("width"),
          .Height = number("height")};
}

void AddControl(pugi::xml_node widget, const std::string& page, TDesign& design) {
  const std::string kind = widget.attribute("class").value();
  const std::string name = widget.attribute("name").value();
  // A named label is never a control: with a buddy it names that buddy's caption, otherwise it is
  // placed for pairing by position, and its text is always kept by name.
  if (kind == "QLabel" && !name.empty()) {
    const std::string text = WithoutAccelerators(StringProperty(widget, "text"));
    if (pugi::xml_node buddy = FindProperty(widget, "buddy"))
      design.Captions[buddy.child("cstring").child_value()] = text;
    else
      design.Placed[ParentWidgetName(widget)].first.push_back(PlaceOf(widget));
    design.LabelTexts[name] = text;
    return;
  }
  const bool control =
      kind == "QLineEdit" || kind == "QCheckBox" || kind == "QRadioButton" || kind == "QComboBox";
  // Unnamed widgets and other classes are skipped; insert's second flag is false when the name was
  // already taken.
  if (!control || name.empty()) return;
  if (!design.Names.insert(name).second) throw std::runtime_error("two controls named " + name);
  if (!page.empty()) design.PageControls[page].push_back(name);
  // Line edits and combo boxes need a caption from a nearby label, so they are placed; check boxes
  // and radio buttons use their own text as caption.
  if (kind == "QLineEdit" || kind == "QComboBox")
    design.Placed[ParentWidgetName(widget)].second.push_back(PlaceOf(widget));
  else
    design.Captions[name] = WithoutAccelerators(StringProperty(widget, "text"));
  if (kind == "QLineEdit") {
    // The line edit's text is kept as written, accelerators and all.
    design.Texts[name] = StringProperty(widget, "text");
  } else if (kind == "QCheckBox") {
    design.Checks[name] = BoolProperty(widget, "checked");
  } else if (kind == "QRadioButton") {
    design.Checks[name] = BoolProperty(widget, "checked");
    design.RadioGroups[name] = ParentWidgetName(widget);
    design.RadioOrder.push_back(name);
  } else {
    std::vector<std::string> items;
    for (pugi::xml_node item : widget.children("item"))
      items.push_back(StringProperty(item, "text"));
    // Without a currentIndex in the form a combo box with items shows its first one.
    int index = items.empty() ? -1 : 0;
    if (pugi::xml_node current = FindProperty(widget, "currentIndex"))
      index = std::stoi(current.child("number").child_value());
    design.Indexes[name] = index;
    // An index outside the items, such as -1 for an empty combo box, gives empty text but is still
    // stored as the index.
    design.Texts[name] = index >= 0 && index < static_cast<int>(items.size()) ? items[index] : "";
    design.ComboItems[name] = std::move(items);
  }
}

// Walks depth first; page is the nearest enclosing widget that has a title, so a page widget is
// itself recorded under the outer page and only its descendants use its own name.
void Walk(pugi::xml_node node, const std::string& page, TDesign& design) {
  for (pugi::xml_node child : node.children()) {
    // Reset for each child so a page found in one sibling does not carry over to the next.
    std::string childPage = page;
    if (std::string(child.name()) == "widget") {
      AddControl(child, page, design);
      if (pugi::xml_node title = child.find_child_by_attribute("attribute", "name", "title")) {
        childPage = child.attribute("name").value();
        design.PageTitles[childPage] = title.child("string").child_value();
      }
    }
    Walk(child, childPage, design);
  }
}

// Fields without a buddy label take the label the window pairs them with.
void PairCaptions(TDesign& design) {
  // Pairs fields with labels separately for each parent widget; a caption already set by a buddy
  // label is kept over one found by position.
  for (const auto& [parent, placed] : design.Placed)
    for (const auto& [field, label] : PairFieldLabels(placed.first, placed.second))
      if (!design.Captions.contains(field)) design.Captions[field] = design.LabelTexts[label];
}

// Radio buttons of one parent exclude each other; the last checked one in the
// order of creation wins, as when the window is built.
void ResolveRadioGroups(TDesign& design) {
  // Group name to the last checked button in creation order: if A then B are both checked in one
  // group, B wins and A becomes unchecked.
  std::map<std::string, std::string> checkedInGroup;
  for (const std::string& name : design.RadioOrder)
    if (design.Checks[name]) checkedInGroup[design.RadioGroups[name]] = name;
  for (const auto& [name, group] : design.RadioGroups) {
    auto checked = checkedInGroup.find(group);
    // Groups where no button is checked are left as they are.
    if (checked != checkedInGroup.end()) design.Checks[name] = checked->second == name;
  }
}

// Builds a C++ string literal: quotes and backslashes are escaped, printable ASCII is kept, and
// every other byte, UTF-8 included, becomes a three-digit octal escape, so a newline becomes \012.
std::string Literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char ch : text) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch >= 0x20 && ch < 0x7f) {
      out += static_cast<char>(ch);
    } else {
      // Octal escapes take at most three digits, so a following digit stays itself.
      char escape[8];
      // A byte is at most 255, octal 377, so the escape is always four characters and fits the
      // buffer with its terminator.
      std::snprintf(escape, sizeof escape, "\\%03o", ch);
      out += escape;
    }
  }
  return out + "\"";
}

// Emits one assignment of a braced list of {name, value} pairs, in key order; write prints the
// value to the same stream.
template <typename TMap, typename TWrite>
void WriteMap(std::ostream& out, const char* member, const TMap& map, TWrite write) {
  out << "    design." << member << " = {\n";
  for (const auto& [name, value] : map) {
    out << "        {" << Literal(name) << ", ";
    write(value);
    out << "},\n";
  }
  out << "    };\n";
}

std::string Generate(const TDesign& design, const std::string& source,
                     const std::string& function) {
  std::ostringstream out;
  // The emitted function builds its TDesignedControls once, in a static initialised by an
  // immediately called lambda, and returns a reference to it.
  out << "// Generated by uidefaults from " << source << "; edit the .ui file, not this one.\n"
      << "#include \"DesignedControls.h\"\n\n"
      << "const TDesignedControls& " << function << "() {\n"
      << "  static const TDesignedControls kDesign = [] {\n"
      << "    TDesignedControls design;\n";
  WriteMap(out, "Values.Texts", design.Texts, [&](const std::string& v) { out << Literal(v); });
  WriteMap(out, "Values.Checks", design.Checks, [&](bool v) { out << (v ? "true" : "false"); });
  WriteMap(out, "Values.Indexes", design.Indexes, [&](int v) { out << v; });
  WriteMap(out, "RadioGroups", design.RadioGroups,
           [&](const std::string& v) { out << Literal(v); });
  WriteMap(out, "ComboItems", design.ComboItems, [&](const std::vector<std::string>& items) {
    out << "{";
    for (std::size_t i = 0; i < items.size(); ++i) out << (i ? ", " : "") << Literal(items[i]);
    out << "}";
  });
  WriteMap(out, "PageTitles", design.PageTitles, [&](const std::string& v) { out << Literal(v); });
  WriteMap(out, "PageControls", design.PageControls, [&](const std::vector<std::string>& names) {
    out << "{";
    for (std::size_t i = 0; i < names.size(); ++i) out << (i ? ", " : "") << Literal(names[i]);
    out << "}";
  });
  // Only captions of actual controls are written, dropping entries made by buddies that name
  // something else.
  std::map<std::string, std::string> captions;
  for (const auto& [name, caption] : design.Captions)
    if (design.Names.contains(name)) captions[name] = caption;
  WriteMap(out, "Captions", captions, [&](const std::string& v) { out << Literal(v); });
  out << "    return design;\n"
      << "  }();\n"
      << "  return kDesign;\n"
      << "}\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::cerr << "usage: uidefaults FORM.ui OUTPUT.cpp FUNCTION [UNDER]\n";
    return 1;
  }
  const std::string uiFile = argv[1];
  const std::string outputFile = argv[2];
  const std::string function = argv[3];
  try {
    pugi::xml_document document;
    pugi::xml_parse_result parsed = document.load_file(uiFile.c_str());
    if (!parsed) throw std::runtime_error(std::string("cannot read: ") + parsed.description());
    pugi::xml_node root = document.child("ui");
    if (argc == 5) {
      // Searches the whole form depth first for the first widget of that name; Walk then visits
      // only its children, so that widget itself is never taken as a control.
      root = root.find_node([&](pugi::xml_node node) {
        return std::string(node.name()) == "widget" &&
               node.attribute("name").value() == std::string(argv[4]);
      });
      if (!root) throw std::runtime_error(std::string("no widget named ") + argv[4]);
    }
    TDesign design;
    Walk(root, "", design);
    // Errors thrown anywhere above are caught below and end the tool with status 1.
    if (design.Names.empty()) throw std::runtime_error("no controls found");
    ResolveRadioGroups(design);
    PairCaptions(design);
    const std::string text =
        Generate(design, uiFile.substr(uiFile.find_last_of('/') + 1), function);
    // Written only when changed, so that a rebuild of the tool recompiles nothing.
    std::ifstream old(outputFile, std::ios::binary);
    std::ostringstream oldText;
    oldText << old.rdbuf();
    // A missing output file leaves old false, so the text is written; a file that matches exactly
    // is left untouched.
    if (old && oldText.str() == text) return 0;
    // The read handle is closed before the same file is truncated and reopened for writing.
    old.close();
    std::ofstream out(outputFile, std::ios::binary | std::ios::trunc);
    out << text;
    // Checked after writing, so both a failed open and a failed write are reported.
    if (!out) throw std::runtime_error("cannot write " + outputFile);
  } catch (const std::exception& error) {
    std::cerr << "uidefaults: " << uiFile << ": " << error.what() << "\n";
    return 1;
  }
  return 0;
}
