/*
 * Implements three settings back ends behind TCustomIniFile. TRegistryIniFile keeps typed values
 * in a registry-style document file under HKEY_CURRENT_USER. TIniFile re-reads its profile file on
 * each read and rewrites it on each change. TMemIniFile holds one TIniDocument and touches disk
 * only in its constructor and UpdateFile. The base class derives integers, bools, section listings
 * and existence from the string and section primitives; the registry overrides these where its
 * typed values need it. Every file change goes through UpdateSettingsFile with a callback that
 * parses the current text and returns new text, or nullopt when nothing changed.
 */
#include "IniBackEnds.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "IntegerText.h"
#include "RegDocument.h"
#include "SettingsFile.h"

namespace {

// Registry files hold one user's settings and are kept private; INI files are created
// world-readable.
constexpr unsigned kRegistryFileMode = 0600;  // one user's settings
constexpr unsigned kIniFileMode = 0644;
constexpr const char* kRegistryRoot = "HKEY_CURRENT_USER";

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// The cast makes UTF-8 bytes of 0x80 and above count as ordinary characters rather than negative
// values below 0x20.
bool HasControlCharacter(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Drops leading and trailing backslashes: a key path is relative to the root.
std::string TrimBackslashes(const std::string& path) {
  // "\\Software\\Kit\\" becomes "Software\\Kit"; a path of only backslashes becomes empty.
  const std::size_t first = path.find_first_not_of('\\');
  if (first == std::string::npos) return std::string();
  return path.substr(first, path.find_last_not_of('\\') - first + 1);
}

TRegDocument ReadRegistry(const std::filesystem::path& file) {
  const auto text = ReadSettingsFile(file);
  // No text from ReadSettingsFile means an empty document, so every lookup then falls back to its
  // default.
  if (!text) return TRegDocument();
  return TRegDocument::Parse(*text, file.string());
}

void ChangeRegistry(const std::filesystem::path& file,
                    const std::function<bool(TRegDocument&)>& change) {
  UpdateSettingsFile(file, kRegistryFileMode, true,
                     [&](const std::optional<std::string>& current) -> std::optional<std::string> {
                       TRegDocument document =
                           current ? TRegDocument::Parse(*current, file.string()) : TRegDocument();
                       // When change reports no change, nullopt is returned and the document is
                       // not formatted again.
                       if (!change(document)) return std::nullopt;
                       return document.Format();
                     });
}

// Strips one pair of matching quotes, single or double: 'x' gives x. "x' and a lone quote
// character come back unchanged.
std::string UnquoteProfileValue(const std::string& value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

void CheckIniWrite(const std::string& fileName, const std::string& Section,
                   const std::string& Ident, const std::string& Value) {
  // Runs before any file or folder is touched, so a rejected write leaves everything unchanged.
  if (const auto reason = TIniDocument::RejectReason(Section, Ident, Value)) {
    throw EIniFileError("Cannot write " + Quoted(Ident) + " in section [" + Section +
                        "] of the INI file " + Quoted(fileName) + ": " + *reason);
  }
}

}  // namespace

int TCustomIniFile::ReadInteger(const std::string& Section, const std::string& Ident, int Default) {
  const std::string text = ReadString(Section, Ident, std::string());
  // ReadString's default is empty, so a missing value and text that ParseIntegerText cannot read
  // both give Default.
  return ParseIntegerText(text).value_or(Default);
}

void TCustomIniFile::WriteInteger(const std::string& Section, const std::string& Ident, int Value) {
  WriteString(Section, Ident, std::to_string(Value));
}

bool TCustomIniFile::ReadBool(const std::string& Section, const std::string& Ident, bool Default) {
  // Any nonzero integer reads as true. A missing or unreadable value gives Default, passed through
  // as 1 or 0.
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const std::string& Section, const std::string& Ident, bool Value) {
  WriteString(Section, Ident, Value ? "1" : "0");
}

void TCustomIniFile::ReadSectionValues(const std::string& Section,
                                       std::vector<std::string>& Strings) {
  std::vector<std::string> names;
  ReadSection(Section, names);
  Strings.clear();
  // One ReadString per name; for TIniFile that parses the file again for each name.
  for (const std::string& name : names)
    Strings.push_back(name + "=" + ReadString(Section, name, std::string()));
}

bool TCustomIniFile::SectionExists(const std::string& Section) {
  std::vector<std::string> names;
  ReadSection(Section, names);
  // A section with no names counts as absent, even if its header is present.
  return !names.empty();
}

// Registry ------------------------------------------------------------------

TRegistryIniFile::TRegistryIniFile(const std::filesystem::path& registryFile,
                                   const std::string& keyPath)
    : TCustomIniFile(registryFile.string()), fRegistryFile(registryFile) {
  // "\\Software\\Kit\\" yields "HKEY_CURRENT_USER\\Software\\Kit". An empty path opens the root
  // itself.
  const std::string relative = TrimBackslashes(keyPath);
  if (HasControlCharacter(relative)) {
    throw EIniFileError("Cannot open the registry key " + Quoted(relative) + " in " +
                        Quoted(FileName()) + ": a key name cannot hold a control character");
  }
  fKeyPath =
      relative.empty() ? std::string(kRegistryRoot) : std::string(kRegistryRoot) + "\\" + relative;
}

std::string TRegistryIniFile::SectionPath(const std::string& Section) const {
  const std::string relative = TrimBackslashes(Section);
  // An empty or all-backslash Section names the opened key itself.
  return relative.empty() ? fKeyPath : fKeyPath + "\\" + relative;
}

std::string TRegistryIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                         const std::string& Default) {
  // Each read parses the whole file again, so changes made by another writer are seen.
  const TRegDocument document = ReadRegistry(fRegistryFile);
  const TRegKey* key = document.FindKey(SectionPath(Section));
  const TRegValue* value = key ? TRegDocument::FindValue(*key, Ident) : nullptr;
  if (value == nullptr) return Default;
  // Only string kinds are read as text; a dword throws here rather than being converted.
  if (value->Kind != TRegValue::TKind::String && value->Kind != TRegValue::TKind::ExpandString) {
    throw EIniFileError("Cannot read the registry value " + Quoted(Ident) + " of " +
                        Quoted(key->Path) + " in " + Quoted(FileName()) +
                        " as text: it is not of a string type");
  }
  return value->Text;
}

int TRegistryIniFile::ReadInteger(const std::string& Section, const std::string& Ident,
                                  int Default) {
  const TRegDocument document = ReadRegistry(fRegistryFile);
  const TRegKey* key = document.FindKey(SectionPath(Section));
  const TRegValue* value = key ? TRegDocument::FindValue(*key, Ident) : nullptr;
  if (value == nullptr) return Default;
  switch (value->Kind) {
    case TRegValue::TKind::DWord:
      // Dwords are stored unsigned and read back signed: 0xFFFFFFFF gives -1, matching the
      // unsigned cast in WriteInteger.
      return static_cast<std::int32_t>(value->Number);
    case TRegValue::TKind::String:
    case TRegValue::TKind::ExpandString:
      // A string value is parsed; text that cannot be parsed gives Default rather than throwing.
      return ParseIntegerText(value->Text).value_or(Default);
    case TRegValue::TKind::Other:
      break;
  }
  throw EIniFileError("Cannot read the registry value " + Quoted(Ident) + " of " +
                      Quoted(key->Path) + " in " + Quoted(FileName()) +
                      " as a number: it is neither a string nor a dword");
}

// The value of that name in the key, appended with the given kind when missing.
static TRegValue& FindOrAddValue(TRegKey& key, const std::string& Ident, TRegValue::TKind kind) {
  // The kind is set only on a new value; an existing one keeps its kind for the caller to decide.
  if (TRegValue* value = TRegDocument::FindValue(key, Ident)) return *value;
  key.Values.emplace_back();
  TRegValue& value = key.Values.back();
  value.Name = Ident;
  value.Kind = kind;
  return value;
}

std::string TRegistryIniFile::WritablePath(const std::string& Section,
                                           const std::string& Ident) const {
  std::string path = SectionPath(Section);
  // The whole path is checked, because Section can bring control characters that the constructor
  // never saw. The check runs before the file is opened.
  if (HasControlCharacter(path) || HasControlCharacter(Ident)) {
    throw EIniFileError("Cannot write the registry value " + Quoted(Ident) + " of " + Quoted(path) +
                        " in " + Quoted(FileName()) +
                        ": key and value names cannot hold control characters");
  }
  return path;
}

void TRegistryIniFile::WriteString(const std::string& Section, const std::string& Ident,
                                   const std::string& Value) {
  const std::string path = WritablePath(Section, Ident);
  ChangeRegistry(fRegistryFile, [&](TRegDocument& document) {
    TRegValue& value = FindOrAddValue(document.AddKey(path), Ident, TRegValue::TKind::String);
    // Forcing String and clearing Raw replaces a former dword or other value with plain text.
    value.Kind = TRegValue::TKind::String;
    value.Text = Value;
    value.Raw.clear();
    return true;
  });
}

void TRegistryIniFile::WriteInteger(const std::string& Section, const std::string& Ident,
                                    int Value) {
  const std::string path = WritablePath(Section, Ident);
  ChangeRegistry(fRegistryFile, [&](TRegDocument& document) {
    TRegValue& value = FindOrAddValue(document.AddKey(path), Ident, TRegValue::TKind::DWord);
    // An existing string value keeps its kind and takes the decimal text.
    if (value.Kind == TRegValue::TKind::String) {
      value.Text = std::to_string(Value);
    } else {
      // Reached for dword, expand-string, other or new values. -1 is stored as 0xFFFFFFFF.
      value.Kind = TRegValue::TKind::DWord;
      value.Number = static_cast<std::uint32_t>(Value);
      value.Text.clear();
      value.Raw.clear();
    }
    return true;
  });
}

void TRegistryIniFile::ReadSection(const std::string& Section, std::vector<std::string>& Strings) {
  Strings.clear();
  const TRegDocument document = ReadRegistry(fRegistryFile);
  if (const TRegKey* key = document.FindKey(SectionPath(Section))) {
    // Only the value names are listed, in the order the key holds them.
    for (const TRegValue& value : key->Values) Strings.push_back(value.Name);
  }
}

void TRegistryIniFile::ReadSections(std::vector<std::string>& Strings) {
  // Lists the subkeys of the opened key, whatever Section is used elsewhere.
  Strings = ReadRegistry(fRegistryFile).SubKeyNames(fKeyPath);
}

void TRegistryIniFile::ReadSectionValues(const std::string& Section,
                                         std::vector<std::string>& Strings) {
  Strings.clear();
  const TRegDocument document = ReadRegistry(fRegistryFile);
  const TRegKey* key = document.FindKey(SectionPath(Section));
  if (key == nullptr) return;
  for (const TRegValue& value : key->Values) {
    // Lists values without the text-only restriction of ReadString: a dword appears as signed
    // decimal, any other kind as its raw text.
    switch (value.Kind) {
      case TRegValue::TKind::String:
      case TRegValue::TKind::ExpandString:
        Strings.push_back(value.Name + "=" + value.Text);
        break;
      case TRegValue::TKind::DWord:
        Strings.push_back(value.Name + "=" +
                          std::to_string(static_cast<std::int32_t>(value.Number)));
        break;
      case TRegValue::TKind::Other:
        Strings.push_back(value.Name + "=" + value.Raw);
        break;
    }
  }
}

void TRegistryIniFile::EraseSection(const std::string& Section) {
  const std::string path = SectionPath(Section);
  ChangeRegistry(fRegistryFile, [&](TRegDocument& document) {
    // Returning false for a missing key leaves the file unwritten.
    if (!document.KeyExists(path)) return false;
    document.EraseKey(path);
    return true;
  });
}

bool TRegistryIniFile::SectionExists(const std::string& Section) {
  return ReadRegistry(fRegistryFile).KeyExists(SectionPath(Section));
}

// Profile file ----------------------------------------------------------------

TIniFile::TIniFile(const std::string& fileName, const std::filesystem::path& bareFolder)
    : TCustomIniFile(std::filesystem::path(fileName).is_absolute()
                         ? fileName
                         : (bareFolder / fileName).string()),
      fPath(FileName()),
      fBareFolder(std::filesystem::path(fileName).is_absolute() ? std::filesystem::path()
                                                                : bareFolder) {}

void TIniFile::PrepareBareFolder() const {
  // The bare-name folder stands for the Windows folder, which always exists;
  // folders named in the file name are never created.
  if (fBareFolder.empty()) return;
  std::error_code ignored;
  std::filesystem::create_directories(fBareFolder, ignored);
}

TIniDocument TIniFile::ReadDocument() const {
  const auto text = ReadSettingsFile(fPath);
  return text ? TIniDocument::Parse(*text) : TIniDocument();
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) {
  const auto value = ReadDocument().ReadValue(Section, Ident);
  // Only this back end strips quotes; TMemIniFile returns the stored text as it is.
  return value ? UnquoteProfileValue(*value) : Default;
}

void TIniFile::WriteString(const std::string& Section, const std::string& Ident,
                           const std::string& Value) {
  CheckIniWrite(FileName(), Section, Ident, Value);
  PrepareBareFolder();
  // Parsing and changing happen inside one UpdateSettingsFile call, so the change applies to the
  // file's current text.
  UpdateSettingsFile(fPath, kIniFileMode, false, [&](const std::optional<std::string>& current) {
    TIniDocument document = current ? TIniDocument::Parse(*current) : TIniDocument();
    document.WriteValue(Section, Ident, Value);
    return std::optional<std::string>(document.Format());
  });
}

void TIniFile::ReadSection(const std::string& Section, std::vector<std::string>& Strings) {
  Strings = ReadDocument().KeyNames(Section);
}

void TIniFile::ReadSections(std::vector<std::string>& Strings) {
  Strings = ReadDocument().SectionNames();
}

void TIniFile::EraseSection(const std::string& Section) {
  PrepareBareFolder();
  UpdateSettingsFile(fPath, kIniFileMode, false,
                     [&](const std::optional<std::string>& current) -> std::optional<std::string> {
                       // With no file there is nothing to erase, and no file is created.
                       if (!current) return std::nullopt;
                       TIniDocument document = TIniDocument::Parse(*current);
                       document.EraseSection(Section);
                       return document.Format();
                     });
}

// Memory ----------------------------------------------------------------------

TMemIniFile::TMemIniFile(const std::string& fileName) : TCustomIniFile(fileName) {
  // An empty name makes a memory-only store; UpdateFile then writes nothing either.
  if (fileName.empty()) return;
  if (const auto text = ReadSettingsFile(fileName)) fDocument = TIniDocument::Parse(*text);
}

std::string TMemIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                    const std::string& Default) {
  return fDocument.ReadValue(Section, Ident).value_or(Default);
}

void TMemIniFile::WriteString(const std::string& Section, const std::string& Ident,
                              const std::string& Value) {
  CheckIniWrite(FileName(), Section, Ident, Value);
  fDocument.WriteValue(Section, Ident, Value);
}

void TMemIniFile::ReadSection(const std::string& Section, std::vector<std::string>& Strings) {
  Strings = fDocument.KeyNames(Section);
}

void TMemIniFile::ReadSections(std::vector<std::string>& Strings) {
  Strings = fDocument.SectionNames();
}

void TMemIniFile::EraseSection(const std::string& Section) {
  fDocument.EraseSection(Section);
}

// Writes the whole in-memory document and ignores the current file text, so changes others made
// since loading are replaced.
void TMemIniFile::UpdateFile() {
  if (FileName().empty()) return;
  const std::string text = fDocument.Format();
  UpdateSettingsFile(FileName(), kIniFileMode, false, [&](const std::optional<std::string>&) {
    return std::optional<std::string>(text);
  });
}
