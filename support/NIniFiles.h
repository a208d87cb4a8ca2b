#pragma once

// The settings store: TNIniFile over one back end (IniBackEnds.h), the
// program-wide store AppIniFile and the extension handlers for control state.
//
// Where things live on Linux (TSupportPaths, chosen by DefaultSupportPaths and
// replaceable whole, which the tests do):
//   registry   $XDG_CONFIG_HOME/QRT/registry.reg, else ~/.config/QRT/registry.reg
//   bare INI   $XDG_CONFIG_HOME/QRT/, else ~/.config/QRT/ (a name without folder)
//   common     see NSys.h (CreateFileCommonAppData adds "Nordaval/")
//
// The control, form and font operations take Qt objects; they are free functions
// of the support_widgets library (NIniFilesQt.h), so this library needs no Qt.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IniBackEnds.h"
#include "IniFileError.h"

class QObject;
class TNIniFile;

// Saves (Read false) or restores (Read true) a component of a kind the store
// does not know; returns whether it did.
using TObjectDataHandler =
    std::function<bool(TNIniFile& IniFile, const std::string& Section, bool Read, QObject* Sender)>;

struct TSupportPaths {
  std::filesystem::path ProgramFile;          // full path of the running program
  std::filesystem::path RegistryFile;         // the current user's registry
  std::filesystem::path CommonAppDataFolder;  // CSIDL_COMMON_APPDATA
  std::filesystem::path BareIniFolder;        // where INI files named without a folder live
};

// The usual places for a program file (see the table above).
TSupportPaths DefaultSupportPaths(const std::filesystem::path& programFile);

// Program start: seeds the random generator, clears the handlers, creates AppIniFile.
void StartSupportUnit(const TSupportPaths& paths);
// Program end: releases AppIniFile, then the handlers.
void EndSupportUnit();
// The paths installed by StartSupportUnit.
const TSupportPaths& SupportPaths();

// my.tool.exe gives my.tool: the file name without folder and last extension.
std::string ProgramNameOf(const std::filesystem::path& programFile);
// The path with the last extension of its file name replaced by (or given) ".ini".
std::string ChangeExtensionToIni(const std::string& path);

class TNIniFile {
 public:
  explicit TNIniFile(std::unique_ptr<TCustomIniFile> backEnd);
  ~TNIniFile();
  TNIniFile(const TNIniFile&) = delete;
  TNIniFile& operator=(const TNIniFile&) = delete;

  // The constructors; every one makes exactly one back end.
  static std::unique_ptr<TNIniFile> Create();  // = CreateRegistry
  static std::unique_ptr<TNIniFile> CreateRegistry();
  static std::unique_ptr<TNIniFile> CreateRegistryEx(const std::string& s);
  static std::unique_ptr<TNIniFile> CreateFileEx(const std::string& s);
  static std::unique_ptr<TNIniFile> CreateFileExeDir();
  static std::unique_ptr<TNIniFile> CreateFile();
  static std::unique_ptr<TNIniFile> CreateFileCommonAppData(const std::string& ini);
  static std::unique_ptr<TNIniFile> CreateMemEx(const std::string& s);
  static std::unique_ptr<TNIniFile> CreateMem();

  TCustomIniFile& BackEnd() { return *fIniFile; }

  // Section and value operations.
  void ReadSection(const std::string& Section, std::vector<std::string>& Strings);
  void ReadSections(std::vector<std::string>& Strings);
  void ReadSectionValues(const std::string& Section, std::vector<std::string>& Strings);
  void WriteSectionValues(const std::string& Section, const std::vector<std::string>& Strings);
  void EraseSection(const std::string& Section);
  bool SectionExists(const std::string& Section);
  void UpdateFile();
  std::string ReadString(const std::string& Section, const std::string& Ident,
                         const std::string& Default);
  void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value);
  int ReadInteger(const std::string& Section, const std::string& Ident, int Default);
  void WriteInteger(const std::string& Section, const std::string& Ident, int Value);
  bool ReadBool(const std::string& Section, const std::string& Ident, bool Default);
  void WriteBool(const std::string& Section, const std::string& Ident, bool Value);
  double ReadFloatEx(const std::string& Section, const std::string& Ident, double Default);
  void ReadStrings(const std::string& section, std::vector<std::string>& s);
  void WriteStrings(const std::string& section, const std::vector<std::string>& s, bool Quotes);
  // Fills b[0..l) from a blank-separated list of hexadecimal numbers, or with
  // the text's UTF-16 units when the list does not hold l numbers.
  void ReadBytes(const std::string& section, const std::string& ident, char16_t* b, int l);

 private:
  std::unique_ptr<TCustomIniFile> fIniFile;
};

// The program's store, from StartSupportUnit to EndSupportUnit.
extern TNIniFile* AppIniFile;
// Handlers for further control kinds; only the one added last is called.
extern std::vector<TObjectDataHandler> ObjectDataHandlers;

// Calls the handler added last; false when there is none.
bool CallObjectDataHandler(TNIniFile& IniFile, const std::string& Section, bool Read,
                           QObject* Sender);
