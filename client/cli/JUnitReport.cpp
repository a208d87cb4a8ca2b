/*
 * Builds a JUnit XML report with pugixml. Every name, message and reply passes through
 * XmlCharacterText before it enters the document, and errors and failures are first cut by
 * ShortenReportText. The counts are gathered while the cases are appended, then written on both
 * testsuites and testsuite. WriteJUnitReport formats the whole text before it opens the file.
 */
#include "JUnitReport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <pugixml.hpp>

#include "Utf8Text.h"
#include "WellFormedXml.h"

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

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// properties is prepended, so it comes before skipped, error, failure and system-out. A second
// property reuses the same element.
void AddProperty(pugi::xml_node node, const char* name, std::size_t value) {
  pugi::xml_node properties = node.child("properties");
  if (!properties) properties = node.prepend_child("properties");
  pugi::xml_node property = properties.append_child("property");
  property.append_attribute("name") = name;
  property.append_attribute("value") = std::to_string(value).c_str();
}

}  // namespace

std::string ShortenReportText(std::string text) {
  return CutTextWithNote(text, kReportTextBytes, "left out", TCutCount::Bytes);
}

std::string XmlCharacterText(std::string_view bytes) {
  const std::string text = DecodeUtf8(bytes);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // A nonzero length is copied unchanged. Zero drops the character at i and puts one U+FFFD in
    // its place.
    if (const std::size_t length = CarriedCharacterLength(text, i)) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    // Decoded text is UTF-8: the character left out is as long as its lead byte says.
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // Example: lead byte 0xEF is at least 0xE0 and below 0xF0, so 3 bytes are skipped for one
    // replacement.
    i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    out += kReplacement;
  }
  return out;
}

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
  std::size_t notUtf8 = 0;
  double seconds = 0;
  for (const TJUnitCase& test : cases) {
    pugi::xml_node node = suite.append_child("testcase");
    node.append_attribute("name") = XmlCharacterText(test.Name).c_str();
    node.append_attribute("classname") = XmlCharacterText(test.ClassName).c_str();
    node.append_attribute("time") = FormatSeconds(test.Seconds).c_str();
    seconds += test.Seconds;
    // A case gets at most one of skipped, error or failure, in that order. A case with both Error
    // and Failures counts only as an error.
    if (test.Skipped) {
      ++skipped;
      node.append_child("skipped").append_attribute("message") = "not sent: an earlier send failed";
    } else if (!test.Error.empty()) {
      ++errors;
      pugi::xml_node error = node.append_child("error");
      error.append_attribute("message") = XmlCharacterText(ShortenReportText(test.Error)).c_str();
    } else if (!test.Failures.empty()) {
      ++failures;
      std::vector<std::string> shown;
      for (const std::string& text : test.Failures) shown.push_back(ShortenReportText(text));
      pugi::xml_node failure = node.append_child("failure");
      // The message attribute carries the first failure, and the element's text carries all of
      // them, one per line.
      failure.append_attribute("message") = XmlCharacterText(shown.front()).c_str();
      failure.text() = XmlCharacterText(JoinLines(shown)).c_str();
    }
    if (test.NotUtf8 > 0) {
      ++notUtf8;
      AddProperty(node, "not-utf8", test.NotUtf8);
    }
    if (!test.Reply.empty())
      node.append_child("system-out").text() = XmlCharacterText(test.Reply).c_str();
  }
  // Both elements get the same counts. Only testsuite gets the name, prepended so it comes before
  // the counts.
  for (pugi::xml_node node : {suites, suite}) {
    if (node == suite) node.prepend_attribute("name") = XmlCharacterText(suiteName).c_str();
    node.append_attribute("tests") = static_cast<unsigned>(cases.size());
    node.append_attribute("failures") = failures;
    node.append_attribute("errors") = errors;
    node.append_attribute("skipped") = skipped;
    node.append_attribute("time") = FormatSeconds(seconds).c_str();
  }
  // This counts cases with any replaced bytes, while each case's own property holds its number of
  // replaced sequences.
  if (notUtf8 > 0) AddProperty(suite, "replies-not-utf8", notUtf8);
  std::ostringstream out;
  document.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

void WriteJUnitReport(const std::filesystem::path& file, const std::string& suiteName,
                      const std::vector<TJUnitCase>& cases) {
  const std::string text = FormatJUnitReport(suiteName, cases);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // The stream is closed before the check, so a failure while flushing the last bytes is caught
  // too. errno is added only when it is nonzero.
  out.close();
  if (!out) {
    const int reason = errno;
    throw std::runtime_error("Cannot write the JUnit report \"" + file.string() + "\"" +
                             (reason != 0 ? std::string(": ") + std::strerror(reason) : "") + ".");
  }
}
