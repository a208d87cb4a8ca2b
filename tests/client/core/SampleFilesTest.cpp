/*
 * Exercises the sample-file helpers on temporary folders: listing .xml entries, saving a typed
 * name, loading with BOM and encoding handling, and error messages for missing or unreadable
 * files. ListSampleEntries merges several folders, and earlier folders win on name clashes;
 * LoadSampleFile then reads each entry from its own Folder. PrepareRequest on the samples page
 * needs SelectedSample to index into Samples before it loads. SampleSaveFolder picks the folder
 * for saved requests from the program's location and XDG_DATA_HOME.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "ClientPrepare.h"
#include "ErrorMessage.h"
#include "ProtocolError.h"
#include "SampleFiles.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

// Creates any missing parent folders and writes in binary mode, so "\r\n" reaches the file
// unchanged.
void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// ErrorOf runs a callable and gives the message of the std::exception it throws, for comparison
// with the expected text.
constexpr auto ErrorOf = &ErrorMessageOf<std::exception>;

TEST(SampleFiles, ListsXmlEntriesByNameWithoutRegardToCaseFoldersIncluded) {
  TTempDir dir;
  for (const char* name : {"b.xml", "a.xml", "Upper.XML", "notes.txt", "x.xml.bak", "xml",
                           "Card.xml", "bill.xml", "B.xml"}) {
    WriteFile(dir.Path() / name, "<a/>");
  }
  fs::create_directory(dir.Path() / "folder.xml");
  fs::create_directory(dir.Path() / "plain");

  // Only names ending in ".xml", in any case, are listed, and a folder so named counts. The order
  // ignores case, with "B.xml" ahead of "b.xml". A missing folder yields an empty list rather than
  // an error.
  EXPECT_EQ(ListSampleFiles(dir.Path()),
            (std::vector<std::string>{"a.xml", "B.xml", "b.xml", "bill.xml", "Card.xml",
                                      "folder.xml", "Upper.XML"}));
  EXPECT_TRUE(ListSampleFiles(dir.Path() / "missing").empty());
}

TEST(SampleFiles, SavedSampleIsWrittenAsItStandsBesideTheOthers) {
  TTempDir dir;
  WriteFile(dir.Path() / "taken.xml", "old");
  // CRLF breaks and a UTF-8 two-byte character must survive a save and load byte for byte.
  const std::string text = "<a>\r\n  <b>\xC3\xA4</b>\r\n</a>";
  struct TCase {
    const char* Name;
    std::string Typed;
    // Saved and Message default to empty; an empty Saved marks a refused name.
    std::string Saved{};  // empty: refused
    std::string Message{};
  };
  for (const TCase& c : {
           TCase{.Name = "suffix added", .Typed = "mine", .Saved = "mine.xml"},
           TCase{.Name = "suffix kept", .Typed = "Other.XML", .Saved = "Other.XML"},
           TCase{.Name = "empty", .Typed = "", .Message = "The sample needs a name."},
           TCase{.Name = "folder part",
           .Typed = "../up",
           .Message = "A sample name cannot name a folder: ../up"},
           TCase{.Name = "taken",
           .Typed = "taken",
           .Message = "A sample named \"taken.xml\" exists already."},
       }) {
    SCOPED_TRACE(c.Name);
    if (c.Saved.empty()) {
      // A refused name throws, and only its message is checked.
      EXPECT_EQ(ErrorOf([&] { SaveSampleFile(dir.Path(), c.Typed, text); }), c.Message);
      continue;
    }
    // ".xml" is appended unless the typed name already ends with it in any case, and the stored
    // name is returned.
    EXPECT_EQ(SaveSampleFile(dir.Path(), c.Typed, text), c.Saved);
    EXPECT_EQ(LoadSampleFile(dir.Path(), c.Saved), text);
  }
  // The refused "taken" save must leave the existing file's contents alone.
  EXPECT_EQ(LoadSampleFile(dir.Path(), "taken.xml"), "old");
  EXPECT_EQ(ListSampleFiles(dir.Path()),
            (std::vector<std::string>{"mine.xml", "Other.XML", "taken.xml"}));
}

TEST(SampleFiles, ByteOrderMarkIsSkippedAndLineBreaksKept) {
  TTempDir dir;
  const std::string text = "<package>\n  <a>\xC3\xA4</a>\r\n</package>\n";
  WriteFile(dir.Path() / "plain.xml", text);
  // The UTF-8 byte order mark in front is stripped, so both files load to the same text.
  WriteFile(dir.Path() / "bom.xml", "\xEF\xBB\xBF" + text);
  EXPECT_EQ(LoadSampleFile(dir.Path(), "plain.xml"), text);
  EXPECT_EQ(LoadSampleFile(dir.Path(), "bom.xml"), text);
  WriteFile(dir.Path() / "empty.xml", "");
  EXPECT_EQ(LoadSampleFile(dir.Path(), "empty.xml"), "");
}

TEST(SampleFiles, LatinOneSampleIsReadAsUtf8AllTheSame) {
  TTempDir dir;
  WriteFile(dir.Path() / "latin1.xml", "\xEF\xBB\xBF<a>caf\xE9 \xFC</a>\r\n");
  // Bytes that are not valid UTF-8 each become the U+FFFD replacement character, while the CRLF is
  // kept.
  EXPECT_EQ(LoadSampleFile(dir.Path(), "latin1.xml"), "<a>caf\xEF\xBF\xBD \xEF\xBF\xBD</a>\r\n");
}

TEST(SampleFiles, MissingFileOrFolderIsNotFound) {
  TTempDir dir;
  // A folder named like a sample is reported the same way as an absent file.
  fs::create_directory(dir.Path() / "folder.xml");
  EXPECT_EQ(ErrorOf([&] { LoadSampleFile(dir.Path(), "gone.xml"); }),
            "The specified file was not found");
  EXPECT_EQ(ErrorOf([&] { LoadSampleFile(dir.Path(), "folder.xml"); }),
            "The specified file was not found");
}

TEST(SampleFiles, UnreadableFileNamesItsPathAndTheReason) {
  // A process with effective user 0 can open the locked file anyway, so the test would not see the
  // error.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TTempDir dir;
  WriteFile(dir.Path() / "locked.xml", "<a/>");
  fs::permissions(dir.Path() / "locked.xml", fs::perms::none);
  EXPECT_EQ(ErrorOf([&] { LoadSampleFile(dir.Path(), "locked.xml"); }),
            "Cannot open file \"" + (dir.Path() / "locked.xml").string() + "\". Permission denied");
}

// The operator's own samples hide shipped ones of the same name; each entry loads
// from the folder it was found in.
TEST(SampleFiles, EarlierFoldersHideLaterOnesOfTheSameName) {
  TTempDir dir;
  const auto program = dir.Path() / "program";
  const auto user = dir.Path() / "user";
  const auto shipped = dir.Path() / "shipped";
  WriteFile(program / "Bill.xml", "program bill");
  WriteFile(user / "Bill.xml", "user bill");
  WriteFile(user / "Mine.xml", "mine");
  WriteFile(shipped / "Mine.xml", "shipped mine");
  WriteFile(shipped / "Exit.xml", "shipped exit");
  // Folders are given in priority order; the missing one is skipped. The result holds one entry
  // per name, sorted by name.
  const std::vector<TSampleEntry> entries =
      ListSampleEntries({program, user, dir.Path() / "missing", shipped});
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Name, "Bill.xml");
  EXPECT_EQ(entries[1].Name, "Exit.xml");
  EXPECT_EQ(entries[2].Name, "Mine.xml");
  std::map<std::string, std::string> loaded;
  for (const TSampleEntry& entry : entries)
    loaded[entry.Name] = LoadSampleFile(entry.Folder, entry.Name);
  EXPECT_EQ(loaded,
            (std::map<std::string, std::string>{
                {"Bill.xml", "program bill"}, {"Mine.xml", "mine"}, {"Exit.xml", "shipped exit"}}));
}

TEST(PrepareRequest, OnlyASelectedCurrentEntryIsLoaded) {
  // The row is passed through only when the second argument is true; otherwise the result is -1.
  EXPECT_EQ(SampleRowForPrepare(2, true), 2);
  EXPECT_EQ(SampleRowForPrepare(2, false), -1);
  EXPECT_EQ(SampleRowForPrepare(-1, false), -1);
}

TEST(PrepareRequest, SamplesPageNeedsASelectedEntry) {
  TTempDir dir;
  WriteFile(dir.Path() / "one.xml", "one");
  TPrepareInput input;
  input.ActivePage = kSamplesPage;
  // With no sample selected, the -1 row is reported as a list index error, whether or not the list
  // is empty.
  EXPECT_EQ(ErrorOf([&] { PrepareRequest(input); }), "List index out of bounds (-1)");
  input.Samples = {{.Name = "one.xml", .Folder = dir.Path()}};
  EXPECT_EQ(ErrorOf([&] { PrepareRequest(input); }), "List index out of bounds (-1)");
  input.SelectedSample = 0;
  EXPECT_EQ(PrepareRequest(input), "one");
  input.SelectedSample = 1;
  // Index 1 is past the single entry and is named in the message.
  EXPECT_EQ(ErrorOf([&] { PrepareRequest(input); }), "List index out of bounds (1)");
}

}  // namespace

#include "ScopedVariable.h"

namespace {

// Root can write anywhere, so writability alone would put an installed client's saved
// requests into /usr/bin; only a build folder or a portable copy keeps them beside it.
TEST(SampleFiles, SavedRequestGoesBesideThePortableProgramButNeverBesideAnInstalledOne) {
  TTempDir dir;
  // TScopedVariable points XDG_DATA_HOME into the temporary folder for this test, so the user
  // samples folder is created there.
  TScopedVariable dataHome("XDG_DATA_HOME", (dir.Path() / "data").string());
  const fs::path user = dir.Path() / "data" / "interface-kit" / "samples";
  const fs::path installed = dir.Path() / "usr" / "bin";
  fs::create_directories(installed);
  fs::create_directories(dir.Path() / "usr" / "share" / "interface-kit" / "samples");
  const fs::path portable = dir.Path() / "kit";
  fs::create_directories(portable);
  struct TCase {
    const char* Name;
    fs::path Program;
    fs::path Expected;
  };
  // A program folder with share/interface-kit beside it counts as installed, as does the real
  // /usr/bin; any other folder is taken as a portable copy.
  const TCase cases[] = {
      {.Name = "installed beside share/interface-kit", .Program = installed, .Expected = user},
      {.Name = "system folder", .Program = "/usr/bin", .Expected = user},
      {.Name = "portable copy", .Program = portable, .Expected = portable},
  };
  for (const TCase& c : cases) EXPECT_EQ(SampleSaveFolder(c.Program), c.Expected) << c.Name;
  // SampleSaveFolder creates the user folder when it chooses it.
  EXPECT_TRUE(fs::is_directory(user));
}

}  // namespace
