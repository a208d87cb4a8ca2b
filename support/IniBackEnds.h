#pragma once

// The three back ends of the settings store, behind one interface.
//
// TRegistryIniFile: Linux has no registry, so the current user's registry is one
//   text file in the .reg export form (see RegDocument.h), by default
//   $XDG_CONFIG_HOME/QRT/registry.reg, else ~/.config/QRT/registry.reg. The store
//   is opened on one key below HKEY_CURRENT_USER; a section is a subkey of it (an
//   empty section is the key itself). The key appears in the file with the first
//   value written into it. Strings (REG_SZ) and 32-bit numbers (REG_DWORD) are
//   kept apart; reading a number as a string is a read error.
// TIniFile: a profile file, written at once. A name without a folder part lives
//   in the bare-INI folder ($XDG_CONFIG_HOME/QRT/, else ~/.config/QRT/, where
//   Windows would use its own folder; made when missing); a relative path lies
//   below that folder too. Other missing folders are not made: the write fails.
//   Values are read trimmed and without one pair of enclosing quotes.
// TMemIniFile: sections in memory, loaded from its file (a path used as given)
//   at creation when the file exists, and written back whole only by UpdateFile.
//
// The registry file and INI files change under a lock by atomic replacement
// (SettingsFile.h), so two programs writing at once lose nothing. A damaged
// registry file raises EIniFileError naming it and is never rewritten.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "IniDocument.h"
#include "IniFileError.h"

class TCustomIniFile {
 public:
  explicit TCustomIniFile(std::string fileName) : fFileName(std::move(fileName)) {}
  virtual ~TCustomIniFile() = default;
  TCustomIniFile(const TCustomIniFile&) = delete;
  TCustomIniFile& operator=(const TCustomIniFile&) = delete;

  // The file the back end keeps its data in; empty for memory without a file.
  const std::string& FileName() const { return fFileName; }

  virtual std::string ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) = 0;
  virtual void WriteString(const std::string& Section, const std::string& Ident,
                           const std::string& Value) = 0;
  virtual int ReadInteger(const std::string& Section, const std::string& Ident, int Default);
  virtual void WriteInteger(const std::string& Section, const std::string& Ident, int Value);
  bool ReadBool(const std::string& Section, const std::string& Ident, bool Default);
  void WriteBool(const std::string& Section, const std::string& Ident, bool Value);
  virtual void ReadSection(const std::string& Section, std::vector<std::string>& Strings) = 0;
  virtual void ReadSections(std::vector<std::string>& Strings) = 0;
  virtual void ReadSectionValues(const std::string& Section, std::vector<std::string>& Strings);
  virtual void EraseSection(const std::string& Section) = 0;
  virtual bool SectionExists(const std::string& Section);
  virtual void UpdateFile() = 0;

 private:
  std::string fFileName;
};

class TRegistryIniFile : public TCustomIniFile {
 public:
  // keyPath: subkeys below HKEY_CURRENT_USER, e.g. "SOFTWARE\QRT\client".
  TRegistryIniFile(const std::filesystem::path& registryFile, const std::string& keyPath);

  // Full path of the key, root included.
  const std::string& KeyPath() const { return fKeyPath; }

  std::string ReadString(const std::string& Section, const std::string& Ident,
                         const std::string& Default) override;
  void WriteString(const std::string& Section, const std::string& Ident,
                   const std::string& Value) override;
  int ReadInteger(const std::string& Section, const std::string& Ident, int Default) override;
  void WriteInteger(const std::string& Section, const std::string& Ident, int Value) override;
  void ReadSection(const std::string& Section, std::vector<std::string>& Strings) override;
  void ReadSections(std::vector<std::string>& Strings) override;
  void ReadSectionValues(const std::string& Section, std::vector<std::string>& Strings) override;
  void EraseSection(const std::string& Section) override;
  bool SectionExists(const std::string& Section) override;
  void UpdateFile() override {}

 private:
  std::string SectionPath(const std::string& Section) const;
  // The section's key path; throws when the key or value name cannot be stored.
  std::string WritablePath(const std::string& Section, const std::string& Ident) const;

  std::filesystem::path fRegistryFile;
  std::string fKeyPath;
};

class TIniFile : public TCustomIniFile {
 public:
  // fileName: a full path, or a name resolved below bareFolder.
  TIniFile(const std::string& fileName, const std::filesystem::path& bareFolder);

  std::string ReadString(const std::string& Section, const std::string& Ident,
                         const std::string& Default) override;
  void WriteString(const std::string& Section, const std::string& Ident,
                   const std::string& Value) override;
  void ReadSection(const std::string& Section, std::vector<std::string>& Strings) override;
  void ReadSections(std::vector<std::string>& Strings) override;
  void EraseSection(const std::string& Section) override;
  void UpdateFile() override {}

 private:
  TIniDocument ReadDocument() const;
  void PrepareBareFolder() const;

  std::filesystem::path fPath;
  std::filesystem::path fBareFolder;  // empty for a full path
};

class TMemIniFile : public TCustomIniFile {
 public:
  // An empty fileName keeps the sections in memory only.
  explicit TMemIniFile(const std::string& fileName);

  std::string ReadString(const std::string& Section, const std::string& Ident,
                         const std::string& Default) override;
  void WriteString(const std::string& Section, const std::string& Ident,
                   const std::string& Value) override;
  void ReadSection(const std::string& Section, std::vector<std::string>& Strings) override;
  void ReadSections(std::vector<std::string>& Strings) override;
  void EraseSection(const std::string& Section) override;
  void UpdateFile() override;

 private:
  TIniDocument fDocument;
};
