#pragma once

// An INI file as its lines, so a change keeps every other line (comments,
// other sections, lines it does not understand) exactly as it was. Section and
// key names compare without regard to ASCII case and the first match wins, as
// with the Windows profile functions; names and values are read trimmed.
//
// A line ends at a line feed, or at the end of the file. A carriage return just
// before that end belongs to the line's ending, never to its value, since a value
// cannot hold a line break. Every line keeps its own ending, so Format gives back
// the parsed text byte for byte; a new line takes the ending most lines have.

#include <optional>
#include <string>
#include <vector>

class TIniDocument {
 public:
  static TIniDocument Parse(const std::string& text);
  std::string Format() const;

  // The trimmed text after the first "=" of the first matching key line.
  std::optional<std::string> ReadValue(const std::string& section, const std::string& ident) const;
  // Replaces the first matching key line, or adds one at the end of the section,
  // or adds the section at the end of the file.
  void WriteValue(const std::string& section, const std::string& ident, const std::string& value);
  std::vector<std::string> KeyNames(const std::string& section) const;
  std::vector<std::string> SectionNames() const;
  bool HasSection(const std::string& section) const;
  // Removes every section of that name with its lines.
  void EraseSection(const std::string& section);

  // Why a section, key or value cannot be kept in an INI line, or nothing.
  static std::optional<std::string> RejectReason(const std::string& section,
                                                 const std::string& ident,
                                                 const std::string& value);

 private:
  // [first, last) line ranges of the body of every section of that name.
  std::vector<std::pair<std::size_t, std::size_t>> SectionBodies(const std::string& section) const;

  struct TLine {
    std::string Text;
    std::string End;  // "\n", "\r\n", or "\r" or "" on the last line
  };

  // A line to add, with the ending most lines have.
  TLine NewLine(std::string text) const;
  // Inserts a new line before line at; a last line without a line feed gets one first.
  void InsertLine(std::size_t at, std::string text);

  std::vector<TLine> fLines;
  bool fByteOrderMark = false;
};

std::string TrimBlanks(const std::string& text);
