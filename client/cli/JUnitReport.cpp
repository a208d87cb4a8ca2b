#include "JUnitReport.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <pugixml.hpp>

namespace {

std::string FormatSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace

std::string FormatJUnitReport(const std::string& suiteName, const std::vector<TJUnitCase>& cases) {
  pugi::xml_document document;
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  pugi::xml_node suites = document.append_child("testsuites");
  pugi::xml_node suite = suites.append_child("testsuite");
  int failures = 0;
  int errors = 0;
  int skipped = 0;
  double seconds = 0;
  for (const TJUnitCase& test : cases) {
    pugi::xml_node node = suite.append_child("testcase");
    node.append_attribute("name") = test.Name.c_str();
    node.append_attribute("classname") = test.ClassName.c_str();
    node.append_attribute("time") = FormatSeconds(test.Seconds).c_str();
    seconds += test.Seconds;
    if (test.Skipped) {
      ++skipped;
      node.append_child("skipped").append_attribute("message") = "not sent: an earlier send failed";
    } else if (!test.Error.empty()) {
      ++errors;
      pugi::xml_node error = node.append_child("error");
      error.append_attribute("message") = test.Error.c_str();
    } else if (!test.Failures.empty()) {
      ++failures;
      pugi::xml_node failure = node.append_child("failure");
      failure.append_attribute("message") = test.Failures.front().c_str();
      failure.text() = JoinLines(test.Failures).c_str();
    }
    if (!test.Reply.empty()) node.append_child("system-out").text() = test.Reply.c_str();
  }
  for (pugi::xml_node node : {suites, suite}) {
    if (node == suite) node.prepend_attribute("name") = suiteName.c_str();
    node.append_attribute("tests") = static_cast<unsigned>(cases.size());
    node.append_attribute("failures") = failures;
    node.append_attribute("errors") = errors;
    node.append_attribute("skipped") = skipped;
    node.append_attribute("time") = FormatSeconds(seconds).c_str();
  }
  std::ostringstream out;
  document.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

void WriteJUnitReport(const std::filesystem::path& file, const std::string& suiteName,
                      const std::vector<TJUnitCase>& cases) {
  const std::string text = FormatJUnitReport(suiteName, cases);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush())
    throw std::runtime_error("Cannot write the JUnit report \"" + file.string() + "\".");
}
