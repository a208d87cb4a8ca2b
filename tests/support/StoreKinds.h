#pragma once

#include <memory>

#include "NIniFiles.h"
#include "TempDir.h"

// The three back ends made on a fresh folder, for typed tests.
struct TRegistryKind {
  static std::unique_ptr<TNIniFile> Make(const TTempDir& dir) {
    return std::make_unique<TNIniFile>(
        std::make_unique<TRegistryIniFile>(dir.Path() / "registry.reg", "SOFTWARE\\QRT\\test"));
  }
};

struct TIniKind {
  static std::unique_ptr<TNIniFile> Make(const TTempDir& dir) {
    return std::make_unique<TNIniFile>(
        std::make_unique<TIniFile>((dir.Path() / "store.ini").string(), dir.Path()));
  }
};

struct TMemKind {
  static std::unique_ptr<TNIniFile> Make(const TTempDir&) {
    return std::make_unique<TNIniFile>(std::make_unique<TMemIniFile>(""));
  }
};

// The whole text of a file, empty when it is missing.
std::string FileText(const std::filesystem::path& file);
void WriteFileText(const std::filesystem::path& file, const std::string& text);
