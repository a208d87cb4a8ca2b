/*
 * Wires the settings store together. StartSupportUnit installs the paths in gPaths and then
 * creates AppIniFile; each TNIniFile factory builds its one back end from those paths, so it
 * depends on StartSupportUnit having run first. TNIniFile forwards most calls to its back end. On
 * top of ReadString and WriteString it adds guards for empty names, plus its own formats for
 * floats, string lists and lists of numbers.
 */
#include "NIniFiles.h"

#include <charconv>
#include <cstdlib>
#include <system_error>

#include "DataFolders.h"
#include "IntegerText.h"
#include "NSys.h"
#include "TextUnits.h"

TNIniFile* AppIniFile = nullptr;
std::vector<TObjectDataHandler> ObjectDataHandlers;

namespace {

// Holds empty paths until StartSupportUnit copies the chosen ones in.
TSupportPaths gPaths;

// Locale-free decimal syntax: blanks, sign, digits with an optional fraction,
// optional exponent, and nothing after.
bool ParseFloatText(const std::string& text, double& value) {
  std::size_t pos = text.find_first_not_of(' ');
  if (pos == std::string::npos) return false;
  // numberStart skips only "+"; a "-" stays in the text handed to from_chars.
  const std::size_t numberStart = text[pos] == '+' ? pos + 1 : pos;
  std::size_t i = pos;
  if (text[i] == '+' || text[i] == '-') ++i;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  // Any trailing text, a trailing blank included, makes the number invalid.
  if (i != text.size()) return false;
  // from_chars takes no "+", so the number starts after it.
  const char* first = text.data() + numberStart;
  const char* last = text.data() + text.size();
  // The general format takes both plain and exponent forms. An out-of-range text such as "1e999"
  // sets an error code, so the caller falls back to its default.
  const auto result = std::from_chars(first, last, value, std::chars_format::general);
  return result.ec == std::errc() && result.ptr == last;
}

}  // namespace

TSupportPaths DefaultSupportPaths(const std::filesystem::path& programFile) {
  TSupportPaths paths;
  paths.ProgramFile = programFile;
  paths.RegistryFile = UserConfigHome() / "QRT" / "registry.reg";
  paths.CommonAppDataFolder = DefaultCommonAppDataFolder();
  paths.BareIniFolder = UserConfigHome() / "QRT";
  return paths;
}

void StartSupportUnit(const TSupportPaths& paths) {
  SeedRandomGenerator();
  // The paths are stored before the store is created, because Create reads gPaths for the registry
  // file and the program name.
  gPaths = paths;
  SetCommonAppDataFolder(paths.CommonAppDataFolder);
  ObjectDataHandlers.clear();
  // release hands ownership to the raw pointer, which EndSupportUnit deletes.
  AppIniFile = TNIniFile::Create().release();
}

void EndSupportUnit() {
  TNIniFile* store = AppIniFile;
  // AppIniFile is cleared before the delete, so it never points at a store that is being
  // destroyed.
  AppIniFile = nullptr;
  delete store;
  ObjectDataHandlers.clear();
}

const TSupportPaths& SupportPaths() {
  return gPaths;
}

std::string ProgramNameOf(const std::filesystem::path& programFile) {
  const std::string name = programFile.filename().string();
  const std::size_t dot = name.rfind('.');
  // A name that is only an extension, such as ".rc", gives an empty name.
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string ChangeExtensionToIni(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder, so "/opt/a.b/tool" becomes
  // "/opt/a.b/tool.ini" and "/opt/tool.exe" becomes "/opt/tool.ini".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".ini";
  return path.substr(0, dot) + ".ini";
}

TNIniFile::TNIniFile(std::unique_ptr<TCustomIniFile> backEnd) : fIniFile(std::move(backEnd)) {}

TNIniFile::~TNIniFile() = default;

std::unique_ptr<TNIniFile> TNIniFile::Create() {
  return CreateRegistry();
}

std::unique_ptr<TNIniFile> TNIniFile::CreateRegistry() {
  // The key is named after the program, so "/usr/bin/qrt-client" uses SOFTWARE\QRT\qrt-client.
  return CreateRegistryEx("SOFTWARE\\QRT\\" + ProgramNameOf(gPaths.ProgramFile));
}

std::unique_ptr<TNIniFile> TNIniFile::CreateRegistryEx(const std::string& s) {
  return std::make_unique<TNIniFile>(std::make_unique<TRegistryIniFile>(gPaths.RegistryFile, s));
}

std::unique_ptr<TNIniFile> TNIniFile::CreateFileEx(const std::string& s) {
  return std::make_unique<TNIniFile>(std::make_unique<TIniFile>(s, gPaths.BareIniFolder));
}

std::unique_ptr<TNIniFile> TNIniFile::CreateFileExeDir() {
  // Passes the full program path, so the INI file sits beside the program.
  return CreateFileEx(ChangeExtensionToIni(gPaths.ProgramFile.string()));
}

std::unique_ptr<TNIniFile> TNIniFile::CreateFile() {
  // Passes only the file name, which TIniFile resolves below the bare-INI folder.
  return CreateFileEx(ChangeExtensionToIni(gPaths.ProgramFile.filename().string()));
}

std::unique_ptr<TNIniFile> TNIniFile::CreateFileCommonAppData(const std::string& ini) {
  const std::string folder =
      GetShellFolderPath(CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, SHGFP_TYPE_CURRENT) +
      "Nordaval/";
  std::error_code ignored;
  // A failure to create the folder is ignored here; it surfaces later, when writing the file
  // fails.
  std::filesystem::create_directories(folder, ignored);
  const std::string file =
      ini.empty() ? folder + ProgramNameOf(gPaths.ProgramFile) + ".ini" : folder + ini;
  return CreateFileEx(file);
}

std::unique_ptr<TNIniFile> TNIniFile::CreateMemEx(const std::string& s) {
  return std::make_unique<TNIniFile>(std::make_unique<TMemIniFile>(s));
}

std::unique_ptr<TNIniFile> TNIniFile::CreateMem() {
  return CreateMemEx(std::string());
}

void TNIniFile::ReadSection(const std::string& Section, std::vector<std::string>& Strings) {
  // An empty section name gives an empty list without asking the back end; ReadSectionValues below
  // does the same.
  if (Section.empty()) {
    Strings.clear();
    return;
  }
  fIniFile->ReadSection(Section, Strings);
}

void TNIniFile::ReadSections(std::vector<std::string>& Strings) {
  fIniFile->ReadSections(Strings);
}

void TNIniFile::ReadSectionValues(const std::string& Section, std::vector<std::string>& Strings) {
  if (Section.empty()) {
    Strings.clear();
    return;
  }
  fIniFile->ReadSectionValues(Section, Strings);
}

void TNIniFile::WriteSectionValues(const std::string& Section,
                                   const std::vector<std::string>& Strings) {
  // Nothing is written for an empty section name, matching ReadSectionValues, which returns
  // nothing for one.
  if (Section.empty()) return;
  for (const std::string& line : Strings) {
    const std::string value = ExtractFieldRange('=', line, 1, 2);
    const std::string name = ExtractFieldRange('=', line, 0, 1);
    WriteString(Section, name, value);
  }
}

void TNIniFile::EraseSection(const std::string& Section) {
  fIniFile->EraseSection(Section);
}

bool TNIniFile::SectionExists(const std::string& Section) {
  return fIniFile->SectionExists(Section);
}

void TNIniFile::UpdateFile() {
  fIniFile->UpdateFile();
}

std::string TNIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                  const std::string& Default) {
  // An empty section or key returns Default without asking the back end. WriteString has no such
  // guard and passes empty names on.
  if (Section.empty() || Ident.empty()) return Default;
  return fIniFile->ReadString(Section, Ident, Default);
}

void TNIniFile::WriteString(const std::string& Section, const std::string& Ident,
                            const std::string& Value) {
  fIniFile->WriteString(Section, Ident, Value);
}

int TNIniFile::ReadInteger(const std::string& Section, const std::string& Ident, int Default) {
  return fIniFile->ReadInteger(Section, Ident, Default);
}

void TNIniFile::WriteInteger(const std::string& Section, const std::string& Ident, int Value) {
  fIniFile->WriteInteger(Section, Ident, Value);
}

bool TNIniFile::ReadBool(const std::string& Section, const std::string& Ident, bool Default) {
  return fIniFile->ReadBool(Section, Ident, Default);
}

void TNIniFile::WriteBool(const std::string& Section, const std::string& Ident, bool Value) {
  fIniFile->WriteBool(Section, Ident, Value);
}

double TNIniFile::ReadFloatEx(const std::string& Section, const std::string& Ident,
                              double Default) {
  // The text is read with an empty default, so a missing value yields Default, just as a text that
  // fails ParseFloatText does.
  const std::string text = fIniFile->ReadString(Section, Ident, std::string());
  double value = 0;
  return ParseFloatText(text, value) ? value : Default;
}

void TNIniFile::ReadStrings(const std::string& section, std::vector<std::string>& s) {
  s.clear();
  // A list is stored as a Count value plus one value per index, named "0", "1" and so on; a
  // missing Count gives an empty list.
  const int count = ReadInteger(section, "Count", 0);
  for (int i = 0; i < count; ++i)
    s.push_back(ReadString(section, std::to_string(i), std::string()));
}

void TNIniFile::WriteStrings(const std::string& section, const std::vector<std::string>& s,
                             bool Quotes) {
  WriteInteger(section, "Count", static_cast<int>(s.size()));
  for (std::size_t i = 0; i < s.size(); ++i) {
    // With Quotes set, each item is wrapped in double quotes; TIniFile takes off one pair of
    // enclosing quotes when it reads.
    WriteString(section, std::to_string(i), Quotes ? "\"" + s[i] + "\"" : s[i]);
  }
}

void TNIniFile::ReadBytes(const std::string& section, const std::string& ident, char16_t* b,
                          int l) {
  // b is left unchanged when l is zero or less.
  if (l <= 0) return;
  const std::string text = fIniFile->ReadString(section, ident, std::string());
  std::vector<char16_t> numbers(static_cast<std::size_t>(l));
  bool complete = true;
  for (int i = 0; i < l && complete; ++i) {
    const std::string token = ExtractFieldRange(' ', text, i, i + 1);
    // Each token is read as hexadecimal by putting "$" in front, so "41 42" gives 0x41 and 0x42.
    // An empty or invalid token stops the loop and switches to text mode.
    const auto number = token.empty() ? std::nullopt : ParseIntegerText("$" + token);
    if (number) {
      numbers[static_cast<std::size_t>(i)] =
          static_cast<char16_t>(static_cast<unsigned>(*number) & 0xFFFF);
    } else {
      complete = false;
    }
  }
  // b is written only once all l numbers have parsed, so a half-read list never ends up in it.
  if (complete) {
    for (int i = 0; i < l; ++i) b[i] = numbers[static_cast<std::size_t>(i)];
    return;
  }
  // In text mode b is filled with the text's UTF-16 units, cut to l units or padded with zeros.
  const std::u16string units = Utf8ToUtf16(text);
  for (int i = 0; i < l; ++i) {
    b[i] = static_cast<std::size_t>(i) < units.size() ? units[static_cast<std::size_t>(i)] : u'\0';
  }
}

bool CallObjectDataHandler(TNIniFile& IniFile, const std::string& Section, bool Read,
                           QObject* Sender) {
  if (ObjectDataHandlers.empty()) return false;
  // Earlier handlers are not tried, even when the last one returns false.
  return ObjectDataHandlers.back()(IniFile, Section, Read, Sender);
}
