/*
 * Keeps an INI file as a list of lines, each with its text and its own ending, so Parse followed
 * by Format gives back the same bytes. Every lookup goes through SectionBodies, which finds the
 * body range under each header whose name matches. ReadValue, WriteValue and KeyNames use only the
 * first of those ranges; EraseSection removes all of them. Writes either change one line in place
 * or add lines through InsertLine, which takes the ending most lines already have. RejectReason
 * names the inputs that would not parse back as the same single key line.
 */
#include "IniDocument.h"

#include <algorithm>

#include "RegDocument.h"

namespace {

// The name of a section header line, or nothing.
std::optional<std::string> SectionHeader(const std::string& line) {
  const std::string trimmed = TrimBlanks(line);
  // A header needs "[" as its first non-blank character.
  if (trimmed.empty() || trimmed[0] != '[') return std::nullopt;
  // Text after the first "]" is ignored, so "[Main] ; note" names Main. A line "[Main" with no "]"
  // is not a header, so it stays part of the section above it.
  const std::size_t close = trimmed.find(']');
  if (close == std::string::npos) return std::nullopt;
  return TrimBlanks(trimmed.substr(1, close - 1));
}

// The key and raw value of a key line, or nothing for comments and other lines.
bool SplitKeyLine(const std::string& line, std::string& key, std::string& value) {
  const std::string trimmed = TrimBlanks(line);
  // A line starting with "[" is never a key line, even one that SectionHeader rejects for lacking
  // "]".
  if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '[') return false;
  // The split is at the first "=", so "a=b=c" gives key a and value "b=c". A line such as "=x" has
  // an empty key and is skipped.
  const std::size_t equals = trimmed.find('=');
  if (equals == std::string::npos) return false;
  key = TrimBlanks(trimmed.substr(0, equals));
  value = TrimBlanks(trimmed.substr(equals + 1));
  return !key.empty();
}

bool HasLineBreak(const std::string& text) {
  // A CR or LF would split the written line in two when the file is parsed again; a NUL is refused
  // as well.
  return text.find_first_of("\r\n") != std::string::npos || text.find('\0') != std::string::npos;
}

}  // namespace

std::string TrimBlanks(const std::string& text) {
  // Only spaces and tabs count as blanks; an empty or all-blank text gives an empty string.
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

TIniDocument TIniDocument::Parse(const std::string& text) {
  TIniDocument document;
  std::size_t start = 0;
  // A UTF-8 byte order mark is taken off the first line and remembered, so Format writes it back.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    document.fByteOrderMark = true;
    start = 3;
  }
  // A text ending in "\n" yields no extra empty line, because the loop stops once start reaches
  // the end: "a\nb" gives two lines, "a\n" gives one.
  while (start < text.size()) {
    TLine line;
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string::npos) {
      line.Text = text.substr(start);
      start = text.size();
    } else {
      line.Text = text.substr(start, feed - start);
      line.End = "\n";
      start = feed + 1;
    }
    // A lone CR at the very end of the file, with no LF after it, also moves into End; this is the
    // "\r" ending the last line may have.
    if (!line.Text.empty() && line.Text.back() == '\r') {
      line.Text.pop_back();
      line.End.insert(0, "\r");
    }
    document.fLines.push_back(std::move(line));
  }
  return document;
}

std::string TIniDocument::Format() const {
  std::string text = fByteOrderMark ? "\xEF\xBB\xBF" : "";
  for (const TLine& line : fLines) text += line.Text + line.End;
  return text;
}

TIniDocument::TLine TIniDocument::NewLine(std::string text) const {
  // With three "\r\n" lines and two "\n" lines, a new line gets "\r\n"; a tie or an empty document
  // gives "\n".
  const auto crLf =
      std::count_if(fLines.begin(), fLines.end(), [](const TLine& l) { return l.End == "\r\n"; });
  const auto lf =
      std::count_if(fLines.begin(), fLines.end(), [](const TLine& l) { return l.End == "\n"; });
  return TLine{std::move(text), crLf > lf ? "\r\n" : "\n"};
}

void TIniDocument::InsertLine(std::size_t at, std::string text) {
  TLine line = NewLine(std::move(text));
  // Only the last line can lack a line feed; one must end it before another follows.
  if (at == fLines.size() && !fLines.empty() && fLines.back().End.find('\n') == std::string::npos) {
    // A bare "\r" ending becomes "\r\n"; a line with no ending at all takes the new line's ending.
    fLines.back().End += fLines.back().End == "\r" ? "\n" : line.End;
  }
  fLines.insert(fLines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

std::vector<std::pair<std::size_t, std::size_t>> TIniDocument::SectionBodies(
    const std::string& section) const {
  std::vector<std::pair<std::size_t, std::size_t>> bodies;
  // The name asked for is trimmed the way header names are, so " Main " finds [Main].
  const std::string wanted = TrimBlanks(section);
  for (std::size_t i = 0; i < fLines.size(); ++i) {
    const auto name = SectionHeader(fLines[i].Text);
    if (!name || !SameNameText(*name, wanted)) continue;
    std::size_t end = i + 1;
    while (end < fLines.size() && !SectionHeader(fLines[end].Text)) ++end;
    bodies.emplace_back(i + 1, end);
    // The loop resumes at the next header, so a later header with the same name starts its own
    // range.
    i = end - 1;
  }
  return bodies;
}

std::optional<std::string> TIniDocument::ReadValue(const std::string& section,
                                                   const std::string& ident) const {
  const auto bodies = SectionBodies(section);
  // Later sections with the same name are never consulted.
  if (bodies.empty()) return std::nullopt;
  const std::string wanted = TrimBlanks(ident);
  std::string key, value;
  for (std::size_t i = bodies[0].first; i < bodies[0].second; ++i) {
    if (SplitKeyLine(fLines[i].Text, key, value) && SameNameText(key, wanted)) return value;
  }
  return std::nullopt;
}

void TIniDocument::WriteValue(const std::string& section, const std::string& ident,
                              const std::string& value) {
  const auto bodies = SectionBodies(section);
  const std::string wanted = TrimBlanks(ident);
  if (bodies.empty()) {
    // A new section is set off by one empty line, unless the file is empty or already ends in a
    // blank line.
    if (!fLines.empty() && !TrimBlanks(fLines.back().Text).empty())
      InsertLine(fLines.size(), std::string());
    // The header and the key are written trimmed; the value is written exactly as given.
    InsertLine(fLines.size(), "[" + TrimBlanks(section) + "]");
    InsertLine(fLines.size(), wanted + "=" + value);
    return;
  }
  std::string key, oldValue;
  // lastContent starts at the header line, so in an empty body the new key goes right after the
  // header.
  std::size_t lastContent = bodies[0].first - 1;
  for (std::size_t i = bodies[0].first; i < bodies[0].second; ++i) {
    if (SplitKeyLine(fLines[i].Text, key, oldValue) && SameNameText(key, wanted)) {
      // The existing key keeps its spelling and case; blanks around it and the old value are
      // replaced.
      fLines[i].Text = key + "=" + value;
      return;
    }
    // Trailing blank lines of the body are passed over, so the new key follows the last non-blank
    // line and the gap before the next header stays.
    if (!TrimBlanks(fLines[i].Text).empty()) lastContent = i;
  }
  InsertLine(lastContent + 1, wanted + "=" + value);
}

std::vector<std::string> TIniDocument::KeyNames(const std::string& section) const {
  std::vector<std::string> names;
  const auto bodies = SectionBodies(section);
  if (bodies.empty()) return names;
  std::string key, value;
  for (std::size_t i = bodies[0].first; i < bodies[0].second; ++i) {
    if (!SplitKeyLine(fLines[i].Text, key, value)) continue;
    // A key that appears more than once is listed once, in the spelling first seen.
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& n) { return SameNameText(n, key); })) {
      names.push_back(key);
    }
  }
  return names;
}

std::vector<std::string> TIniDocument::SectionNames() const {
  std::vector<std::string> names;
  for (const TLine& line : fLines) {
    const auto name = SectionHeader(line.Text);
    // A section repeated under several headers is listed once, in the spelling first seen.
    if (name && std::none_of(names.begin(), names.end(),
                             [&](const std::string& n) { return SameNameText(n, *name); })) {
      names.push_back(*name);
    }
  }
  return names;
}

bool TIniDocument::HasSection(const std::string& section) const {
  return !SectionBodies(section).empty();
}

void TIniDocument::EraseSection(const std::string& section) {
  auto bodies = SectionBodies(section);
  // From the last to the first, so earlier ranges stay valid.
  for (auto it = bodies.rbegin(); it != bodies.rend(); ++it) {
    // it->first - 1 is the header line, so the header is removed along with its body.
    fLines.erase(fLines.begin() + static_cast<std::ptrdiff_t>(it->first - 1),
                 fLines.begin() + static_cast<std::ptrdiff_t>(it->second));
  }
}

std::optional<std::string> TIniDocument::RejectReason(const std::string& section,
                                                      const std::string& ident,
                                                      const std::string& value) {
  if (HasLineBreak(section) || HasLineBreak(ident) || HasLineBreak(value)) {
    return "an INI line cannot hold a line break";
  }
  // A "]" would end the header early when the file is read back.
  if (section.find(']') != std::string::npos) return "a section name cannot hold \"]\"";
  const std::string key = TrimBlanks(ident);
  if (key.empty()) return "a value needs a name";
  // An "=" in the name would move the split point when the line is read back.
  if (key.find('=') != std::string::npos) return "a value name cannot hold \"=\"";
  // A line starting like this would parse as a header or a comment, not as a key.
  if (key[0] == '[' || key[0] == ';') return "a value name cannot start with \"[\" or \";\"";
  return std::nullopt;
}
