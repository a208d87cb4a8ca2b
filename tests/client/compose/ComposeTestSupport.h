#pragma once

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include <pugixml.hpp>

#include "Composers.h"
#include "MessageEnvelope.h"

namespace compose_test {

inline const char* const kCardA = "0009000000000000004D0000000034CB3EFE";
inline const char* const kCardB = "0009000000000000004D00000000B46B41FE";

// The moment the window was opened in these tests; Edit5 and Edit6 hold it and
// one day later in the test's regional form "dd.MM.yyyy hh:mm:ss".
inline const TWireDateTime kStart{.Year = 2007, .Month = 9, .Day = 17, .Hour = 9, .Minute = 50};

// Every control the composers read, with the window's values at start.
inline TControlValues DefaultValues() {
  TControlValues values;
  values.Texts = {
      {"Edit_UserData", "xyz"},
      // ItemIssue
      {"Edit7", "1"},
      {"Edit8", "2"},
      {"Edit3", "# 100"},
      {"Edit4", kCardA},
      {"Edit5", "17.09.2007 09:50:00"},
      {"Edit6", "18.09.2007 09:50:00"},
      {"Edit33", ""},
      {"Edit34", ""},
      // TicketsErase, Exit
      {"Edit10", kCardA},
      {"Edit12", kCardA},
      // Bill, CardDelivery
      {"Edit9", "1"},
      {"Edit11", "2"},
      {"Edit13", "1"},
      {"Edit14", "2"},
      {"Edit15", kCardA},
      // Unlock, LockerInfo, LockersInfo
      {"Edit16", "1234"},
      {"Edit17", "1"},
      {"Edit37", "1"},
      {"Edit38", "31"},
      {"Edit39", ""},
      // Card administration
      {"Edit18", kCardA},
      {"Edit20", kCardB},
      {"ComboBox3", "1.3"},
      {"Edit23", kCardB},
      {"Edit19", kCardA},
      {"Edit28", kCardA},
      {"Edit21", kCardA},
      {"Edit22", kCardB},
      {"Edit24", "4"},
      {"Edit25", "550"},
      {"Edit26", "5000"},
      {"Edit36", ""},
      // External and delivery
      {"Edit29", kCardA},
      {"Edit30", "12abc"},
      {"Edit31", "332"},
      {"Edit32", "2"},
      {"ComboBox1", ""},
      {"ComboBox2", ""},
      {"Edit27", "H1.315"},
  };
  values.Checks = {
      {"CheckBox1", true},     {"RadioButton1", true},  {"RadioButton2", false},
      {"RadioButton3", true},  {"RadioButton4", false}, {"RadioButton5", true},
      {"RadioButton6", false}, {"RadioButton7", true},  {"RadioButton8", false},
  };
  values.Indexes = {{"ComboBox3", 3}, {"ComboBox1", -1}, {"ComboBox2", -1}};
  return values;
}

// A strict parser for the test's regional form, standing in for the window's.
inline TWireDateTime ParseTestDateTime(const std::string& text) {
  TWireDateTime value;
  char end = 0;
  int count = std::sscanf(text.c_str(), "%2d.%2d.%4d %2d:%2d:%2d%c", &value.Day, &value.Month,
                          &value.Year, &value.Hour, &value.Minute, &value.Second, &end);
  if (count != 6) throw std::invalid_argument("'" + text + "' is not a valid date and time");
  return value;
}

inline TComposeContext DefaultContext() {
  return TComposeContext{
      .Values = DefaultValues(), .ParseDateTime = ParseTestDateTime, .Now = kStart};
}

// The children of an element as one line, lists in parentheses, so that a
// table can state order, presence and texts at once: "card=x;exit=allow",
// "items(item(id=1;num=5))". An element of unreadable content shows as "?".
inline std::string FlattenChildren(pugi::xml_node parent) {
  std::string out;
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (!out.empty()) out += ';';
    out += child.name();
    if (child.first_child().type() == pugi::node_element) {
      out += '(' + FlattenChildren(child) + ')';
    } else {
      std::optional<std::string> text = ReadElementText(child);
      out += '=' + text.value_or("?");
    }
  }
  return out;
}

// The same shape without texts, to compare a sample with what a composer writes.
inline std::string ElementNames(pugi::xml_node parent) {
  std::string out;
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (!out.empty()) out += ';';
    out += child.name();
    if (child.first_child().type() == pugi::node_element) out += '(' + ElementNames(child) + ')';
  }
  return out;
}

// What a reader sees of one request: header, parameters and userdata.
struct TReadRequest {
  std::string Name;
  std::string Version;
  bool HasParameters = false;
  std::string Parameters;  // FlattenChildren of parameters
  bool HasUserData = false;
  std::string UserData;
  std::string PackageChildren;  // names of package's children in order
};

inline TReadRequest ReadRequest(const std::string& text) {
  TMessageDocument document(text);
  pugi::xml_node package = document.Root();
  if (std::string(package.name()) != "package") throw std::runtime_error("root is not package");
  TReadRequest read;
  pugi::xml_node header = FindChildElement(package, "header");
  read.Name = ReadElementText(FindChildElement(header, "name")).value_or("?");
  read.Version = ReadElementText(FindChildElement(header, "version")).value_or("?");
  pugi::xml_node parameters = FindChildElement(package, "parameters");
  read.HasParameters = static_cast<bool>(parameters);
  read.Parameters = FlattenChildren(parameters);
  pugi::xml_node userData = FindChildElement(package, "userdata");
  read.HasUserData = static_cast<bool>(userData);
  read.UserData = ReadElementText(userData).value_or("?");
  for (pugi::xml_node child = package.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (!read.PackageChildren.empty()) read.PackageChildren += ',';
    read.PackageChildren += child.name();
  }
  return read;
}

}  // namespace compose_test
