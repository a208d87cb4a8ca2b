#pragma once

#include <filesystem>
#include <string>

#include "NIniFiles.h"

// The support unit as a program's main() starts it, but with the registry file and
// every folder inside folder, so a test never touches the user's own settings.
class TTempSupportUnit {
 public:
  TTempSupportUnit(const std::filesystem::path& folder, const std::string& program)
      : fRegistryFile(folder / "registry.reg") {
    TSupportPaths paths = DefaultSupportPaths(folder / program);
    paths.RegistryFile = fRegistryFile;
    paths.CommonAppDataFolder = folder / "common";
    paths.BareIniFolder = folder / "ini";
    StartSupportUnit(paths);
  }
  ~TTempSupportUnit() { EndSupportUnit(); }
  TTempSupportUnit(const TTempSupportUnit&) = delete;
  TTempSupportUnit& operator=(const TTempSupportUnit&) = delete;

  const std::filesystem::path& RegistryFile() const { return fRegistryFile; }

 private:
  std::filesystem::path fRegistryFile;
};
