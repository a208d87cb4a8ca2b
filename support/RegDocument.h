#pragma once

// The per-user registry file: keys of named, typed values in the text form of
// a Windows .reg export, written as UTF-8:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\SOFTWARE\QRT\client\Form1]
//   "Edit1"="127.0.0.1"
//   "Count"=dword:00000005
//
// Key and value names compare without regard to ASCII case, as in the registry.
// Strings holding a control character are kept as hex(1) (UTF-16LE), the .reg
// form that can hold them; other hex(..) values are kept as they were read.

#include <cstdint>
#include <string>
#include <vector>

struct TRegValue {
  enum class TKind { String, ExpandString, DWord, Other };
  std::string Name;  // "" is the key's default value, written @
  TKind Kind = TKind::String;
  std::string Text;          // String, ExpandString
  std::uint32_t Number = 0;  // DWord
  std::string Raw;           // Other: the text after "=", kept unchanged
};

struct TRegKey {
  std::string Path;  // full path, root included
  std::vector<TRegValue> Values;
};

class TRegDocument {
 public:
  // Parses a whole file; fileName only names it in errors (EIniFileError).
  static TRegDocument Parse(const std::string& text, const std::string& fileName);
  std::string Format() const;

  TRegKey* FindKey(const std::string& path);
  const TRegKey* FindKey(const std::string& path) const;
  TRegKey& AddKey(const std::string& path);
  // True when the key or any key below it is present.
  bool KeyExists(const std::string& path) const;
  // Names of the keys directly below path, first spelling, file order.
  std::vector<std::string> SubKeyNames(const std::string& path) const;
  // Removes the key and every key below it.
  void EraseKey(const std::string& path);

  static TRegValue* FindValue(TRegKey& key, const std::string& name);
  static const TRegValue* FindValue(const TRegKey& key, const std::string& name);

 private:
  std::vector<TRegKey> fKeys;
};

// ASCII case-insensitive equality, the registry's and the profile files' rule.
bool SameNameText(const std::string& a, const std::string& b);
