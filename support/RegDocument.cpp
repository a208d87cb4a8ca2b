/*
 * Holds a registry export as keys with named values and converts it both ways. Parse reads text
 * line by line, merging repeated keys and values, and Format writes it back. Key and value names
 * match ignoring ASCII case through SameNameText, which every lookup uses. Parent keys are
 * implied: a stored "A\B\C" makes "A\B" exist and lists "B" under "A". Malformed input throws
 * EIniFileError naming the file and line.
 */
#include "RegDocument.h"

#include <algorithm>
#include <cstdio>

#include "IniFileError.h"
#include "TextUnits.h"

namespace {

constexpr const char* kHeader = "Windows Registry Editor Version 5.00";

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithName(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && SameNameText(text.substr(0, prefix.size()), prefix);
}

[[noreturn]] void Fail(const std::string& fileName, int line, const std::string& reason) {
  throw EIniFileError("The registry file \"" + fileName + "\" is damaged at line " +
                      std::to_string(line) + ": " + reason);
}

// Only backslash and quote are escaped, the two escapes ParseQuoted accepts; text with control
// characters is written as hex instead.
std::string EscapeRegText(const std::string& text) {
  std::string result;
  result.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '\\' || c == '"') result += '\\';
    result += c;
  }
  return result;
}

// Tab, carriage return and line feed count too; any of them would break the one-line value form.
bool HasControlCharacter(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Writes UTF-16 units low byte first, then a two-byte terminator; for example, "A" gives
// "hex(1):41,00,00,00".
std::string FormatHexString(const std::string& text, const char* type) {
  std::string result = std::string("hex(") + type + "):";
  char byte[4];
  bool firstByte = true;
  auto add = [&](unsigned value) {
    std::snprintf(byte, sizeof byte, "%02x", value & 0xFF);
    if (!firstByte) result += ',';
    result += byte;
    firstByte = false;
  };
  for (char16_t unit : Utf8ToUtf16(text)) {
    add(unit & 0xFF);
    add(unit >> 8);
  }
  add(0);
  add(0);
  return result;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = LowerAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Accepts two-digit bytes separated by commas, with spaces or tabs around them. A trailing comma
// and an empty list pass, but a one-digit byte as in "4,00" fails.
bool ParseHexBytes(const std::string& list, std::string& bytes) {
  bytes.clear();
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ' ' || list[i] == '\t')) ++i;
    if (i == list.size()) break;
    if (i + 1 >= list.size() || HexDigit(list[i]) < 0 || HexDigit(list[i + 1]) < 0) return false;
    bytes += static_cast<char>(HexDigit(list[i]) * 16 + HexDigit(list[i + 1]));
    i += 2;
    while (i < list.size() && (list[i] == ' ' || list[i] == '\t')) ++i;
    if (i < list.size()) {
      if (list[i] != ',') return false;
      ++i;
    }
  }
  return true;
}

// An odd last byte is dropped, and trailing zero units are removed: this strips the terminator
// FormatHexString adds, and also any zeros the text itself ended with.
std::string DecodeUtf16Bytes(const std::string& bytes) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                   (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  while (!units.empty() && units.back() == 0) units.pop_back();
  return Utf16ToUtf8(units);
}

// Reads a quoted .reg string starting at text[pos] == '"'; pos ends after the closing quote.
bool ParseQuoted(const std::string& text, std::size_t& pos, std::string& value) {
  value.clear();
  if (pos >= text.size() || text[pos] != '"') return false;
  for (++pos; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\') {
      // Any escape other than a doubled backslash or an escaped quote makes the line invalid.
      if (pos + 1 >= text.size() || (text[pos + 1] != '\\' && text[pos + 1] != '"')) return false;
      value += text[++pos];
    } else {
      value += c;
    }
  }
  // Reaching the end of the text before the closing quote is a failure.
  return false;
}

// True only for a strict descendant: with parent "A\B", "a\b\C" matches, but "A\BC" and "A\B" do
// not.
bool IsParentPath(const std::string& parent, const std::string& path) {
  return path.size() > parent.size() && path[parent.size()] == '\\' && StartsWithName(path, parent);
}

}  // namespace

bool SameNameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

TRegDocument TRegDocument::Parse(const std::string& text, const std::string& fileName) {
  TRegDocument document;
  std::vector<std::string> lines;
  // The three-byte prefix compared here is not part of the first line, so it is skipped before
  // splitting.
  std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  // Using <= keeps the text after the last line feed as a final line, so "x\n" gives "x" and an
  // empty line.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // Dropping a trailing carriage return makes files with CRLF line ends parse the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  bool sawHeader = false;
  TRegKey* key = nullptr;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const int lineNumber = static_cast<int>(index) + 1;
    std::string line = lines[index];
    // A ';' counts as a comment only in the first column; after leading spaces it does not.
    if (line.find_first_not_of(" \t") == std::string::npos || line[0] == ';') continue;
    if (!sawHeader) {
      // The first meaningful line must equal the header exactly, trailing spaces included.
      if (line != kHeader) Fail(fileName, lineNumber, "expected \"" + std::string(kHeader) + "\"");
      sawHeader = true;
      continue;
    }
    if (line[0] == '[') {
      // Rejects "[]" and deletion lines that start with "[-".
      if (line.back() != ']' || line.size() < 3 || line[1] == '-') {
        Fail(fileName, lineNumber, "a key line must be [path]");
      }
      // A repeated path returns the existing key, so its values merge with the earlier section's.
      key = &document.AddKey(line.substr(1, line.size() - 2));
      continue;
    }
    if (key == nullptr) Fail(fileName, lineNumber, "a value comes before any key");
    TRegValue value;
    std::size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else if (!ParseQuoted(line, pos, value.Name)) {
      Fail(fileName, lineNumber, "a value line must start with a quoted name or @");
    }
    if (pos >= line.size() || line[pos] != '=')
      Fail(fileName, lineNumber, "\"=\" expected after the value name");
    ++pos;
    std::string data = line.substr(pos);
    if (!data.empty() && data[0] == '"') {
      std::size_t textPos = 0;
      // The quoted text must run to the end of the line; anything after the closing quote fails.
      if (!ParseQuoted(data, textPos, value.Text) || textPos != data.size()) {
        Fail(fileName, lineNumber, "a string value must be one quoted text");
      }
      value.Kind = TRegValue::TKind::String;
    } else if (StartsWithName(data, "dword:")) {
      const std::string digits = data.substr(6);
      // More than eight digits would not fit in 32 bits, so they are rejected before std::stoul.
      if (digits.empty() || digits.size() > 8 ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return HexDigit(c) >= 0; })) {
        Fail(fileName, lineNumber, "a dword value must be 1 to 8 hexadecimal digits");
      }
      value.Kind = TRegValue::TKind::DWord;
      value.Number = static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16));
    } else if (StartsWithName(data, "hex")) {
      // Long hex lists continue on the next line after a trailing backslash.
      while (!data.empty() && data.back() == '\\') {
        data.pop_back();
        // Errors inside a continued value still report the line where the value started.
        if (++index >= lines.size())
          Fail(fileName, lineNumber, "the hex list breaks off at the end");
        std::string next = lines[index];
        // Leading spaces and tabs of each continuation line are removed before joining.
        next.erase(0, next.find_first_not_of(" \t") == std::string::npos
                          ? next.size()
                          : next.find_first_not_of(" \t"));
        data += next;
      }
      const std::size_t colon = data.find(':');
      std::string bytes;
      if (colon == std::string::npos || !ParseHexBytes(data.substr(colon + 1), bytes)) {
        Fail(fileName, lineNumber, "a hex value must be a list of bytes");
      }
      const std::string type = data.substr(0, colon);
      if (SameNameText(type, "hex(1)")) {
        value.Kind = TRegValue::TKind::String;
        value.Text = DecodeUtf16Bytes(bytes);
      } else if (SameNameText(type, "hex(2)")) {
        value.Kind = TRegValue::TKind::ExpandString;
        value.Text = DecodeUtf16Bytes(bytes);
      } else {
        value.Kind = TRegValue::TKind::Other;
        // Other hex types keep the joined text with its type prefix, and Format writes it back on
        // one line.
        value.Raw = data;
      }
    } else {
      Fail(fileName, lineNumber, "unknown value form (deletions are not kept in this file)");
    }
    // A name repeated within a key replaces the earlier value in place.
    if (TRegValue* existing = FindValue(*key, value.Name)) {
      *existing = std::move(value);
    } else {
      key->Values.push_back(std::move(value));
    }
  }
  if (!sawHeader && !document.fKeys.empty()) Fail(fileName, 1, "the header is missing");
  return document;
}

std::string TRegDocument::Format() const {
  // Each key is preceded by a blank line after the header, a layout that Parse reads back.
  std::string text = std::string(kHeader) + "\n";
  for (const TRegKey& key : fKeys) {
    text += "\n[" + key.Path + "]\n";
    for (const TRegValue& value : key.Values) {
      text += value.Name.empty() ? std::string("@") : "\"" + EscapeRegText(value.Name) + "\"";
      text += '=';
      switch (value.Kind) {
        case TRegValue::TKind::String:
          // Text with control characters is written as hex(1), so a line break inside it cannot
          // split the value line.
          text += HasControlCharacter(value.Text) ? FormatHexString(value.Text, "1")
                                                  : "\"" + EscapeRegText(value.Text) + "\"";
          break;
        case TRegValue::TKind::ExpandString:
          // Always hex(2), the only form that Parse maps back to ExpandString.
          text += FormatHexString(value.Text, "2");
          break;
        case TRegValue::TKind::DWord: {
          char digits[16];
          // Eight lowercase hex digits; for example, 255 gives "dword:000000ff".
          std::snprintf(digits, sizeof digits, "dword:%08x", static_cast<unsigned>(value.Number));
          text += digits;
          break;
        }
        case TRegValue::TKind::Other:
          text += value.Raw;
          break;
      }
      text += '\n';
    }
  }
  return text;
}

TRegKey* TRegDocument::FindKey(const std::string& path) {
  for (TRegKey& key : fKeys) {
    if (SameNameText(key.Path, path)) return &key;
  }
  return nullptr;
}

const TRegKey* TRegDocument::FindKey(const std::string& path) const {
  return const_cast<TRegDocument*>(this)->FindKey(path);
}

// A path matching an existing one, ignoring case, returns that key with its stored spelling; only
// a new path is appended.
TRegKey& TRegDocument::AddKey(const std::string& path) {
  if (TRegKey* key = FindKey(path)) return *key;
  fKeys.push_back(TRegKey{path, {}});
  return fKeys.back();
}

bool TRegDocument::KeyExists(const std::string& path) const {
  return std::any_of(fKeys.begin(), fKeys.end(), [&](const TRegKey& key) {
    // A path exists when it is stored directly or is a prefix of a stored descendant.
    return SameNameText(key.Path, path) || IsParentPath(path, key.Path);
  });
}

// Collects the distinct first segment below path from every descendant, in order of first
// appearance; keys "A\B\C" and "A\b" under "A" give just "B".
std::vector<std::string> TRegDocument::SubKeyNames(const std::string& path) const {
  std::vector<std::string> names;
  for (const TRegKey& key : fKeys) {
    if (!IsParentPath(path, key.Path)) continue;
    const std::string rest = key.Path.substr(path.size() + 1);
    const std::string name = rest.substr(0, rest.find('\\'));
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& n) { return SameNameText(n, name); })) {
      names.push_back(name);
    }
  }
  return names;
}

void TRegDocument::EraseKey(const std::string& path) {
  // Removes the key together with all its descendants.
  std::erase_if(fKeys, [&](const TRegKey& key) {
    return SameNameText(key.Path, path) || IsParentPath(path, key.Path);
  });
}

// Linear search; an empty name finds the default value written as @.
TRegValue* TRegDocument::FindValue(TRegKey& key, const std::string& name) {
  for (TRegValue& value : key.Values) {
    if (SameNameText(value.Name, name)) return &value;
  }
  return nullptr;
}

const TRegValue* TRegDocument::FindValue(const TRegKey& key, const std::string& name) {
  return FindValue(const_cast<TRegKey&>(key), name);
}
