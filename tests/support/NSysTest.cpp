/*
 * Tests path and text helpers on Linux. DirWithBackslash keeps the drive-letter form, and
 * DirWithSeparator is its slash twin. ExtractFieldRange is checked in its char and char16_t forms.
 * GetShellFolderPath answers for the common application data folder set through
 * SetCommonAppDataFolder, and tests that set the folder reset it in TearDown.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "NSys.h"
#include "ParamName.h"
#include "TempDir.h"

namespace {

TEST(DirWithBackslash, KeepsTheWindowsRule) {
  // An empty path stands for the root of drive C, and a backslash is added only when missing.
  EXPECT_EQ(DirWithBackslash(""), "C:\\");
  EXPECT_EQ(DirWithBackslash("C:\\"), "C:\\");
  EXPECT_EQ(DirWithBackslash("C:\\ProgramData"), "C:\\ProgramData\\");
  EXPECT_EQ(DirWithBackslash("D:\\a\\"), "D:\\a\\");
}

TEST(DirWithSeparator, EndsInSlashAndGivesTheRootForNothing) {
  // Here the root "/" takes that place, and a slash is added only when missing.
  EXPECT_EQ(DirWithSeparator(""), "/");
  EXPECT_EQ(DirWithSeparator("/"), "/");
  EXPECT_EQ(DirWithSeparator("/var/lib/x"), "/var/lib/x/");
  EXPECT_EQ(DirWithSeparator("/var/lib/x/"), "/var/lib/x/");
}

// First and Last count comma-separated fields from zero, Last excluded. On "a,b,c", 0 to 2 gives
// "a,b" with the comma between kept, 1 to 5 runs past the end and gives "b,c", a First not below
// Last gives nothing, and -3 to 1 gives "a".
struct TFieldCase {
  std::string Text;
  int First;
  int Last;
  std::string Expected;
};

class ExtractFieldRangeTable : public ::testing::TestWithParam<TFieldCase> {};

TEST_P(ExtractFieldRangeTable, NarrowAndWideAgree) {
  const TFieldCase& c = GetParam();
  EXPECT_EQ(ExtractFieldRange(',', c.Text, c.First, c.Last), c.Expected);
  // Widened unit by unit, which holds because every table text is ASCII.
  const std::u16string wide(c.Text.begin(), c.Text.end());
  const std::u16string expected(c.Expected.begin(), c.Expected.end());
  // Both forms must agree on every row.
  EXPECT_TRUE(ExtractFieldRange(u',', wide, c.First, c.Last) == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ExtractFieldRangeTable,
    ::testing::Values(TFieldCase{.Text = "a,b,c", .First = 0, .Last = 1, .Expected = "a"},
                      TFieldCase{.Text = "a,b,c", .First = 1, .Last = 2, .Expected = "b"},
                      TFieldCase{.Text = "a,b,c", .First = 2, .Last = 3, .Expected = "c"},
                      TFieldCase{.Text = "a,b,c", .First = 3, .Last = 4, .Expected = ""},
                      TFieldCase{.Text = "a,b,c", .First = 0, .Last = 2, .Expected = "a,b"},
                      TFieldCase{.Text = "a,b,c", .First = 1, .Last = 5, .Expected = "b,c"},
                      TFieldCase{.Text = "a,b,c", .First = 1, .Last = 1, .Expected = ""},
                      TFieldCase{.Text = "a,b,c", .First = 2, .Last = 1, .Expected = ""},
                      TFieldCase{.Text = "a,b,c", .First = -3, .Last = 1, .Expected = "a"},
                      TFieldCase{.Text = "a,b,c", .First = -1, .Last = 0, .Expected = "a,b,c"},
                      TFieldCase{.Text = "a,,b", .First = 1, .Last = 2, .Expected = ""},
                      TFieldCase{.Text = "a,,b", .First = 2, .Last = 3, .Expected = "b"},
                      TFieldCase{.Text = "abc", .First = 0, .Last = 1, .Expected = "abc"},
                      TFieldCase{.Text = "abc", .First = 1, .Last = 2, .Expected = ""},
                      TFieldCase{.Text = "", .First = 0, .Last = 1, .Expected = ""},
                      TFieldCase{.Text = "", .First = 1, .Last = 2, .Expected = ""},
                      TFieldCase{.Text = "", .First = 0, .Last = 5, .Expected = ""},
                      TFieldCase{.Text = ",", .First = 0, .Last = 1, .Expected = ""},
                      TFieldCase{.Text = ",", .First = 1, .Last = 2, .Expected = ""},
                      TFieldCase{.Text = "a,", .First = 1, .Last = 2, .Expected = ""}),
    [](const auto& info) { return ParamName(info.index, info.param.Text); });

TEST(ExtractFieldRange, ComparesUnitsExactly) {
  // 'x' does not match 'X', so field 1 of "aXbxc" is "c"; likewise é does not match É.
  EXPECT_EQ(ExtractFieldRange('x', "aXbxc", 1, 2), "c");
  EXPECT_TRUE(ExtractFieldRange(u'\u00e9', u"a\u00c9b\u00e9c", 0, 1) == u"a\u00c9b");
}

class ShellFolder : public ::testing::Test {
 protected:
  void TearDown() override { SetCommonAppDataFolder({}); }
  TTempDir fDir;
};

TEST_F(ShellFolder, CommonAppDataIsCreatedAndEndsInTheSeparator) {
  const auto folder = fDir.Path() / "common" / "data";
  SetCommonAppDataFolder(folder);
  // The folder is created, and the path ends in "/".
  EXPECT_EQ(GetShellFolderPath(CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, SHGFP_TYPE_CURRENT),
            folder.string() + "/");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(ShellFolder, NoFolderGivesTheRoot) {
  SetCommonAppDataFolder({});
  // Without a folder the root comes back.
  EXPECT_EQ(GetShellFolderPath(CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, SHGFP_TYPE_CURRENT), "/");
  SetCommonAppDataFolder(fDir.Path());
  EXPECT_EQ(GetShellFolderPath(0x0005, SHGFP_TYPE_CURRENT),
            "/");  // a folder id without a Linux place
}

TEST_F(ShellFolder, AFolderThatCannotBeCreatedGivesTheRoot) {
  // A plain file where a parent folder would go makes creation fail, and the root comes back
  // instead of an error.
  std::ofstream(fDir.Path() / "plain-file") << "x";
  SetCommonAppDataFolder(fDir.Path() / "plain-file" / "below");
  EXPECT_EQ(GetShellFolderPath(CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, SHGFP_TYPE_CURRENT), "/");
}

}  // namespace
