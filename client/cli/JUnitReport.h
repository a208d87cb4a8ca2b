#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// One sent file or composed request in a JUnit report.
struct TJUnitCase {
  std::string Name;       // the file's name or "compose:Bill"
  std::string ClassName;  // "interface-send.tcp" and so on
  double Seconds = 0;
  std::vector<std::string> Failures{};  // failed expectations
  std::string Error{};                  // transport failure or a reply that is not XML
  bool Skipped = false;                 // not sent: an earlier send failed
  std::string Reply{};
  std::size_t NotUtf8 = 0;  // byte sequences of the reply that were not UTF-8
};

// The report shows at most this many bytes of an error or a failed expectation: an error
// page or an element's text of many megabytes says no more past its start.
inline constexpr std::size_t kReportTextBytes = 4096;

// text as the report shows an error or a failure: up to kReportTextBytes, cut before a
// character that would not fit whole, then "… [N bytes left out]".
std::string ShortenReportText(std::string text);

// bytes as text that XML 1.0 can carry: what is not UTF-8 decoded with U+FFFD, and the
// characters XML cannot hold at all (control characters but tab and line breaks, U+FFFE,
// U+FFFF) replaced by U+FFFD.
std::string XmlCharacterText(std::string_view bytes);

// The report as JUnit XML: one testsuite holding the cases in order. A reply that was not
// UTF-8 gives its case the property "not-utf8" (the byte sequences replaced), and the suite
// the property "replies-not-utf8" (the cases with one).
std::string FormatJUnitReport(const std::string& suiteName, const std::vector<TJUnitCase>& cases);

// Writes FormatJUnitReport to file; throws std::runtime_error when it cannot.
void WriteJUnitReport(const std::filesystem::path& file, const std::string& suiteName,
                      const std::vector<TJUnitCase>& cases);
