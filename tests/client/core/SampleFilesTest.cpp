#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "ErrorMessage.h"
#include "ClientPrepare.h"
#include "ProtocolError.h"
#include "SampleFiles.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

constexpr auto ErrorOf = &ErrorMessageOf<std::exception>;

TEST(SampleFiles, ListsXmlEntriesInListingOrderFoldersIncluded) {
  TTempDir dir;
  for (const char* name : {"b.xml", "a.xml", "Upper.XML", "notes.txt", "x.xml.bak", "xml"}) {
    WriteFile(dir.Path() / name, "<a/>");
  }
  fs::create_directory(dir.Path() / "folder.xml");
  fs::create_directory(dir.Path() / "plain");

  std::vector<std::string> expected;
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename().string();
    if (name == "b.xml" || name == "a.xml" || name == "Upper.XML" || name == "folder.xml") {
      expected.push_back(name);
    }
  }
  ASSERT_EQ(expected.size(), 4u);
  EXPECT_EQ(ListSampleFiles(dir.Path()), expected);
  EXPECT_TRUE(ListSampleFiles(dir.Path() / "missing").empty());
}

TEST(SampleFiles, ByteOrderMarkIsSkippedAndLineBreaksKept) {
  TTempDir dir;
  const std::string text = "<package>\n  <a>\xC3\xA4</a>\r\n</package>\n";
  WriteFile(dir.Path() / "plain.xml", text);
  WriteFile(dir.Path() / "bom.xml", "\xEF\xBB\xBF" + text);
  EXPECT_EQ(LoadSampleFile(dir.Path(), "plain.xml"), text);
  EXPECT_EQ(LoadSampleFile(dir.Path(), "bom.xml"), text);
  WriteFile(dir.Path() / "empty.xml", "");
  EXPECT_EQ(LoadSampleFile(dir.Path(), "empty.xml"), "");
}

TEST(SampleFiles, MissingFileOrFolderIsNotFound) {
  TTempDir dir;
  fs::create_directory(dir.Path() / "folder.xml");
  EXPECT_EQ(ErrorOf([&] { LoadSampleFile(dir.Path(), "gone.xml"); }),
            "The specified file was not found");
  EXPECT_EQ(ErrorOf([&] { LoadSampleFile(dir.Path(), "folder.xml"); }),
            "The specified file was not found");
}

TEST(SampleFiles, UnreadableFileNamesItsPathAndTheReason) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TTempDir dir;
  WriteFile(dir.Path() / "locked.xml", "<a/>");
  fs::permissions(dir.Path() / "locked.xml", fs::perms::none);
  EXPECT_EQ(ErrorOf([&] { LoadSampleFile(dir.Path(), "locked.xml"); }),
            "Cannot open file \"" + (dir.Path() / "locked.xml").string() + "\". Permission denied");
}

TEST(PrepareRequest, SamplesPageNeedsASelectedEntry) {
  TTempDir dir;
  WriteFile(dir.Path() / "one.xml", "one");
  TPrepareInput input;
  input.ActivePage = kSamplesPage;
  input.SampleFolder = dir.Path();
  EXPECT_EQ(ErrorOf([&] { PrepareRequest(input); }), "List index out of bounds (-1)");
  input.SampleNames = {"one.xml"};
  EXPECT_EQ(ErrorOf([&] { PrepareRequest(input); }), "List index out of bounds (-1)");
  input.SelectedSample = 0;
  EXPECT_EQ(PrepareRequest(input), "one");
  input.SelectedSample = 1;
  EXPECT_EQ(ErrorOf([&] { PrepareRequest(input); }), "List index out of bounds (1)");
}

}  // namespace
