// The .reg and INI parsers on any text, and a value written into what they read.
#include <algorithm>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "IniDocument.h"
#include "IniFileError.h"
#include "RegDocument.h"
#include "TextUnits.h"

namespace {

bool IsUtf8(const std::string& text) {
  return Utf16ToUtf8(Utf8ToUtf16(text)) == text;
}

// Settings hold what edit fields hold: UTF-8 text without NUL.
bool IsFieldText(const std::string& text) {
  return IsUtf8(text) && text.find('\0') == std::string::npos;
}

void CheckRegistry(const std::string& text, const std::string& name, const std::string& value) {
  TRegDocument document;
  try {
    document = TRegDocument::Parse(text, "fuzz.reg");
  } catch (const EIniFileError&) {
  }
  // Names follow the store's rule: no control characters.
  bool writable = std::none_of(name.begin(), name.end(),
                               [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (!writable || !IsFieldText(value)) return;
  const std::string path = "HKEY_CURRENT_USER\\SOFTWARE\\QRT\\fuzz";
  TRegKey& key = document.AddKey(path);
  TRegValue* written = TRegDocument::FindValue(key, name);
  if (!written) {
    key.Values.emplace_back();
    written = &key.Values.back();
    written->Name = name;
  }
  written->Kind = TRegValue::TKind::String;
  written->Text = value;
  TRegDocument read = TRegDocument::Parse(document.Format(), "fuzz.reg");
  const TRegKey* readKey = read.FindKey(path);
  FuzzCheck(readKey != nullptr, "written key not read back");
  const TRegValue* readValue = TRegDocument::FindValue(*readKey, name);
  FuzzCheck(readValue != nullptr, "written value not read back");
  FuzzCheck(readValue->Text == value, "a .reg value does not read back as written");
}

void CheckIni(const std::string& text, const std::string& name, const std::string& value) {
  TIniDocument document = TIniDocument::Parse(text);
  for (const std::string& section : document.SectionNames())
    for (const std::string& key : document.KeyNames(section))
      FuzzCheck(document.ReadValue(section, key).has_value(), "a listed key has no value");
  const std::string section = "fuzz";
  if (TIniDocument::RejectReason(section, name, value)) return;
  document.WriteValue(section, name, value);
  TIniDocument read = TIniDocument::Parse(document.Format());
  FuzzCheck(read.ReadValue(section, name) == TrimBlanks(value),
            "an INI value does not read back as written");
}

}  // namespace

// The input is the file; its first line, split at the first "=", also gives the name
// and value that are written.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(FuzzBytes(data, size));
  std::string first = text.substr(0, text.find('\n'));
  std::size_t equals = first.find('=');
  std::string name = first.substr(0, equals);
  std::string value = equals == std::string::npos ? std::string() : first.substr(equals + 1);
  CheckRegistry(text, name, value);
  CheckIni(text, name, value);
  return 0;
}
