/*
 * Checks the order in which DataFolders searches for shipped data. The program's own folder comes
 * first, then the user's data folder from XDG_DATA_HOME or HOME, then each entry of XDG_DATA_DIRS;
 * every folder after the first gets interface-kit and the kind's name appended. HOME and the XDG
 * variables are held by TScopedVariable objects, so only the objects still in scope decide the
 * values in force. Further tests check that UserConfigFolder follows XDG_CONFIG_HOME and that
 * DescribeDataFolders reports the same order with each folder marked. They also check that an
 * installed program's folder is left out of both, while a build or portable folder is kept.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "DataFolders.h"
#include "ScopedVariable.h"

namespace {

// One row of the table; a field left at nullopt is passed on as nullopt, and the "defaults" row
// shows this gives the same folders as having no variable set.
struct TFoldersCase {
  const char* Name;
  std::optional<std::string> DataHome = std::nullopt;
  std::optional<std::string> DataDirs = std::nullopt;
  std::vector<std::string> Expected = {};
};

// Third row traced: "relative/home" is not absolute, so the user folder falls back to HOME plus
// .local/share. Of "share::/pkg/share:/pkg/share/", the relative and empty entries drop out and
// the two spellings of /pkg/share count as one folder. Since one entry survives, /usr/local/share
// and /usr/share are not added.
TEST(DataFolders, ProgramFolderFirstThenTheUsersThenTheShippedOnes) {
  const TFoldersCase cases[] = {
      {.Name = "defaults",
       .Expected = {"/opt/kit/bin", "/home/tester/.local/share/interface-kit/samples",
                    "/usr/local/share/interface-kit/samples", "/usr/share/interface-kit/samples"}},
      {.Name = "both variables set",
       .DataHome = "/data/home",
       .DataDirs = "/pkg/share:/usr/share/",
       .Expected = {"/opt/kit/bin", "/data/home/interface-kit/samples",
                    "/pkg/share/interface-kit/samples", "/usr/share/interface-kit/samples"}},
      {.Name = "relative entries are ignored, repeats shown once",
       .DataHome = "relative/home",
       .DataDirs = "share::/pkg/share:/pkg/share/",
       .Expected = {"/opt/kit/bin", "/home/tester/.local/share/interface-kit/samples",
                    "/pkg/share/interface-kit/samples"}},
      {.Name = "an empty list means the default list",
       .DataDirs = "",
       .Expected = {"/opt/kit/bin", "/home/tester/.local/share/interface-kit/samples",
                    "/usr/local/share/interface-kit/samples", "/usr/share/interface-kit/samples"}},
  };
  // HOME stays fixed for the whole loop, so every user folder in the table can be written under
  // /home/tester.
  TScopedVariable home("HOME", "/home/tester");
  for (const TFoldersCase& c : cases) {
    // Declared inside the loop, so each row's values end with its iteration and never reach the
    // next row.
    TScopedVariable dataHome("XDG_DATA_HOME", c.DataHome);
    TScopedVariable dataDirs("XDG_DATA_DIRS", c.DataDirs);
    std::vector<std::string> folders;
    for (const auto& folder : DataFolders("/opt/kit/bin", "samples"))
      folders.push_back(folder.string());
    EXPECT_EQ(folders, c.Expected) << c.Name;
  }
}

// XDG_CONFIG_HOME replaces HOME/.config as the parent of the interface-kit folder; UserConfigHome
// gives that parent itself.
TEST(DataFolders, ConfigFolderFollowsXdgConfigHome) {
  TScopedVariable home("HOME", "/home/tester");
  {
    TScopedVariable configHome("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(UserConfigFolder(), "/cfg/interface-kit");
  }
  // The inner block has ended, so this object alone decides the variable, and with nullopt the
  // fallback under HOME is expected.
  TScopedVariable configHome("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(UserConfigFolder(), "/home/tester/.config/interface-kit");
  EXPECT_EQ(UserConfigHome(), "/home/tester/.config");
}

}  // namespace

namespace {

// XDG_DATA_DIRS names one missing folder, so the defaults drop out and three folders are listed.
// "/" is the program folder and exists, so it is marked in use; the other two are marked absent.
// The last line gives the user config folder from XDG_CONFIG_HOME.
TEST(DataFolders, DescriptionListsEveryFolderInOrderAndWhichAreThere) {
  TScopedVariable home("HOME", "/home/tester");
  TScopedVariable dataHome("XDG_DATA_HOME", std::nullopt);
  TScopedVariable dataDirs("XDG_DATA_DIRS", "/nonexistent/share");
  TScopedVariable configHome("XDG_CONFIG_HOME", "/cfg");
  const std::string text = DescribeDataFolders("/", {"samples"});
  EXPECT_EQ(text,
            "The samples are looked for in this order; the first file of a name wins:\n"
            "  /  (in use)\n"
            "  /home/tester/.local/share/interface-kit/samples  (absent)\n"
            "  /nonexistent/share/interface-kit/samples  (absent)\n"
            "Certificates and trusted.pem of this user: /cfg/interface-kit\n");
}

}  // namespace

#include <algorithm>
#include <filesystem>

#include "TempDir.h"

namespace {

// An installed program's folder belongs to the system: it is neither searched nor
// listed, whatever lies there; a build folder or a portable copy is both.
TEST(DataFolders, InstalledProgramFolderIsNoDataFolder) {
  TTempDir root;
  const std::filesystem::path prefix = root.Path() / "usr";
  // The unpacked prefix gets both bin and share/interface-kit/responses, while the portable and
  // build folders get no such sibling; that layout is all that separates the "unpacked package"
  // row from the "portable copy" row.
  std::filesystem::create_directories(prefix / "bin");
  std::filesystem::create_directories(prefix / "share" / "interface-kit" / "responses");
  std::filesystem::create_directories(root.Path() / "portable" / "bin");
  std::filesystem::create_directories(root.Path() / "build" / "server");
  struct TCase {
    const char* Name;
    std::filesystem::path Folder;
    bool Installed;
  };
  const TCase cases[] = {
      {.Name = "system bin", .Folder = "/usr/bin", .Installed = true},
      {.Name = "local bin, trailing slash", .Folder = "/usr/local/bin/", .Installed = true},
      {.Name = "unpacked package", .Folder = prefix / "bin", .Installed = true},
      {.Name = "portable copy in a bin folder",
       .Folder = root.Path() / "portable" / "bin",
       .Installed = false},
      {.Name = "build folder", .Folder = root.Path() / "build" / "server", .Installed = false},
  };
  TScopedVariable home("HOME", (root.Path() / "home").string());
  TScopedVariable dataHome("XDG_DATA_HOME", std::nullopt);
  // Only the prefix's share folder is named, so in every row the last folder is the responses
  // folder created above.
  TScopedVariable dataDirs("XDG_DATA_DIRS", (prefix / "share").string());
  for (const TCase& c : cases) {
    EXPECT_EQ(IsInstalledProgramFolder(c.Folder), c.Installed) << c.Name;
    const auto folders = DataFolders(c.Folder, "responses");
    // Compared in normalized form, which matters for the "/usr/local/bin/" row with its trailing
    // slash.
    const bool listed =
        std::find(folders.begin(), folders.end(), c.Folder.lexically_normal()) != folders.end();
    EXPECT_EQ(listed, !c.Installed) << c.Name;
    // A listed program folder shows as its path, two spaces and "(in use)"; an installed one must
    // produce no such line.
    const std::string line = "  " + c.Folder.lexically_normal().string() + "  (in use)\n";
    EXPECT_EQ(DescribeDataFolders(c.Folder, {"responses"}).find(line) != std::string::npos,
              !c.Installed)
        << c.Name;
    // Listed or not, the program folder never displaces the shipped folder from the last place.
    EXPECT_EQ(folders.back(), prefix / "share" / "interface-kit" / "responses") << c.Name;
  }
}

}  // namespace
