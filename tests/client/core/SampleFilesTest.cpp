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

TEST(SampleFiles, ListsXmlEntriesByNameWithoutRegardToCaseFoldersIncluded) {
  TTempDir dir;
  for (const char* name : {"b.xml", "a.xml", "Upper.XML", "notes.txt", "x.xml.bak", "xml",
                           "Card.xml", "bill.xml", "B.xml"}) {
    WriteFile(dir.Path() / name, "<a/>");
  }
  fs::create_directory(dir.Path() / "folder.xml");
  fs::create_directory(dir.Path() / "plain");

  EXPECT_EQ(ListSampleFiles(dir.Path()),
            (std::vector<std::string>{"a.xml", "B.xml", "b.xml", "bill.xml", "Card.xml",
                                      "folder.xml", "Upper.XML"}));
  EXPECT_TRUE(ListSampleFiles(dir.Path() / "missing").empty());
}

TEST(SampleFiles, SavedSampleIsWrittenAsItStandsBesideTheOthers) {
  TTempDir dir;
  WriteFile(dir.Path() / "taken.xml", "old");
  const std::string text = "<a>\r\n  <b>\xC3\xA4</b>\r\n</a>";
  struct TCase {
    const char* Name;
    std::string Typed;
    std::string Saved{};  // empty: refused
    std::string Message{};
  };
  for (const TCase& c : {
           TCase{.Name = "suffix added", .Typed = "mine", .Saved = "mine.xml"},
           TCase{.Name = "suffix kept", .Typed = "Other.XML", .Saved = "Other.XML"},
           TCase{.Name = "empty", .Typed = "", .Message = "The sample needs a name."},
           TCase{.Name = "folder part", .Typed = "../up",
                 .Message = "A sample name cannot name a folder: ../up"},
           TCase{.Name = "taken", .Typed = "taken",
                 .Message = "A sample named \"taken.xml\" exists already."},
       }) {
    SCOPED_TRACE(c.Name);
    if (c.Saved.empty()) {
      EXPECT_EQ(ErrorOf([&] { SaveSampleFile(dir.Path(), c.Typed, text); }), c.Message);
      continue;
    }
    EXPECT_EQ(SaveSampleFile(dir.Path(), c.Typed, text), c.Saved);
    EXPECT_EQ(LoadSampleFile(dir.Path(), c.Saved), text);
  }
  EXPECT_EQ(LoadSampleFile(dir.Path(), "taken.xml"), "old");
  EXPECT_EQ(ListSampleFiles(dir.Path()),
            (std::vector<std::string>{"mine.xml", "Other.XML", "taken.xml"}));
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

TEST(PrepareRequest, OnlyASelectedCurrentEntryIsLoaded) {
  EXPECT_EQ(SampleRowForPrepare(2, true), 2);
  EXPECT_EQ(SampleRowForPrepare(2, false), -1);
  EXPECT_EQ(SampleRowForPrepare(-1, false), -1);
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
