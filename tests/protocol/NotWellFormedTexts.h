/*
 * Holds the shared table of XML texts that must be rejected as not well-formed, each with the
 * 1-based line its error should name and the first 40 characters of that line, without its line
 * break. NotWellFormedTexts builds the table once and hands out a reference to it. PrintTo lets a
 * parameterised test show a case by its Name instead of the raw bytes of its text.
 */
#pragma once

#include <ostream>
#include <string>
#include <vector>

// A text that no conformant XML parser accepts, the line its error must name and
// the first 40 characters of that line.
struct TNotWellFormedCase {
  // Printed by PrintTo in place of the case, so test output shows no control or invalid bytes from
  // Text.
  const char* Name;
  // The texts mix LF, CR LF and lone leading breaks, so each kind of break is counted towards
  // Line.
  std::string Text;
  int Line;
  // The line without its break, cut after 40 characters: in the mismatched end tag case, 2 spaces,
  // "<header>", "<name>" and 24 digits make 40, so the bad end tag itself falls outside it.
  std::string Source;
};

inline void PrintTo(const TNotWellFormedCase& c, std::ostream* out) {
  *out << c.Name;
}

// Texts a lenient parser would take; the re-indenter and the server's reader both refuse them.
inline const std::vector<TNotWellFormedCase>& NotWellFormedTexts() {
  // A function-local static, built on the first call only, so every caller shares one vector and
  // the returned reference stays valid until the program ends.
  static const std::vector<TNotWellFormedCase> cases = {
      {.Name = "text before the root",
       .Text = "hello<package/>",
       .Line = 1,
       .Source = "hello<package/>"},
      {.Name = "junk after the root",
       .Text = "<package>\r\n</package>junk\r\n",
       .Line = 2,
       .Source = "</package>junk"},
      {.Name = "two root elements",
       .Text = "<?xml version=\"1.0\"?>\n<package/>\n<package/>\n",
       .Line = 3,
       .Source = "<package/>"},
      {.Name = "raw U+0001 in text",
       .Text = "<package>\r\n  <userdata>a\x01z</userdata>\r\n</package>",
       .Line = 2,
       .Source = "  <userdata>a\x01z</userdata>"},
      {.Name = "U+0001 as a character reference",
       .Text = "<package>&#1;</package>",
       .Line = 1,
       .Source = "<package>&#1;</package>"},
      {.Name = "U+FFFE raw",
       .Text = "<package>\xEF\xBF\xBE</package>",
       .Line = 1,
       .Source = "<package>\xEF\xBF\xBE</package>"},
      {.Name = "bytes that are not UTF-8",
       .Text = "<package>\n<a>\xC3\x28</a>\n</package>",
       .Line = 2,
       .Source = "<a>\xC3\x28</a>"},
      {.Name = "duplicate attribute",
       .Text = "<package>\n<header a=\"1\" a=\"2\"/>\n</package>",
       .Line = 2,
       .Source = "<header a=\"1\" a=\"2\"/>"},
      {.Name = "undeclared element prefix",
       .Text = "<package>\n  <p:header/>\n</package>",
       .Line = 2,
       .Source = "  <p:header/>"},
      {.Name = "undeclared attribute prefix",
       .Text = "<package p:a=\"1\"/>",
       .Line = 1,
       .Source = "<package p:a=\"1\"/>"},
      {.Name = "< inside an attribute value",
       .Text = "<package>\n\n<header a=\"x<y\"/></package>",
       .Line = 3,
       .Source = "<header a=\"x<y\"/></package>"},
      {.Name = "declaration at the end",
       .Text = "<package/>\r\n<?xml version=\"1.0\"?>",
       .Line = 2,
       .Source = "<?xml version=\"1.0\"?>"},
      {.Name = "white space before the declaration",
       .Text = "\r\n<?xml version=\"1.0\"?><package/>",
       .Line = 2,
       .Source = "<?xml version=\"1.0\"?><package/>"},
      {.Name = "declaration values out of order",
       .Text = "<?xml standalone=\"no\" version=\"1.0\"?><package/>",
       .Line = 1,
       .Source = "<?xml standalone=\"no\" version=\"1.0\"?><pa"},
      {.Name = "undefined entity",
       .Text = "<package>\n&nbsp;</package>",
       .Line = 2,
       .Source = "&nbsp;</package>"},
      {.Name = "entity declaration",
       .Text = "<!DOCTYPE package [\n<!ENTITY lol \"lol\">\n]>\n<package>&lol;</package>",
       .Line = 2,
       .Source = "<!ENTITY lol \"lol\">"},
      {.Name = "entity of an external subset that is never read",
       .Text = "<!DOCTYPE package SYSTEM \"package.dtd\">\n<package>&ext;</package>",
       .Line = 2,
       .Source = "<package>&ext;</package>"},
      {.Name = "]]> in text",
       .Text = "<package>a]]>b</package>",
       .Line = 1,
       .Source = "<package>a]]>b</package>"},
      {.Name = "mismatched end tag",
       .Text = "<package>\r\n  <header><name>0123456789012345678901234567890123456789XYZ</nam>\r\n",
       .Line = 2,
       .Source = "  <header><name>012345678901234567890123"},
      {.Name = "unclosed element", .Text = "<package>\n<header>\n", .Line = 3, .Source = ""},
      {.Name = "white space only", .Text = " \r\n ", .Line = 2, .Source = " "},
  };
  return cases;
}
