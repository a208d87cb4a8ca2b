// The INI-file and memory back ends and the constructors that choose files.
#include <gtest/gtest.h>

#include "NSys.h"
#include "StoreKinds.h"

namespace {

using TStrings = std::vector<std::string>;

// Each test gets its own temporary folder; Open builds the store from the file's name and a "bare"
// folder that this fixture never creates.
class IniFileStore : public ::testing::Test {
 protected:
  std::filesystem::path File() const { return fDir.Path() / "store.ini"; }
  TNIniFile Open() {
    return TNIniFile(std::make_unique<TIniFile>(File().string(), fDir.Path() / "bare"));
  }

  TTempDir fDir;
};

// Section and key names match regardless of case, and blanks around a name and its value are cut.
// One pair of matching double or single quotes is removed, keeping the blanks inside, while a lone
// opening quote stays. The first of two equal keys wins, and a repeated header, even written "[
// form1 ]", adds nothing. Lines outside any section or without an equals sign are skipped.
TEST_F(IniFileStore, ReadsLikeTheProfileFunctions) {
  WriteFileText(File(),
                "; settings\r\n"
                "top=outside any section\r\n"
                "[Form1]\r\n"
                "  Edit1  =  spaced value  \r\n"
                "edit1=second of the same name\r\n"
                "Quoted=\"  kept blanks  \"\r\n"
                "Single='x'\r\n"
                "Half=\"x\r\n"
                "no equals sign here\r\n"
                "[ form1 ]\r\n"
                "Edit2=from the second section\r\n"
                "[Other]\r\n"
                "Edit1=other\r\n");
  TNIniFile store = Open();
  EXPECT_EQ(store.ReadString("FORM1", "EDIT1", ""), "spaced value");
  EXPECT_EQ(store.ReadString("Form1", "Quoted", ""), "  kept blanks  ");
  EXPECT_EQ(store.ReadString("Form1", "Single", ""), "x");
  EXPECT_EQ(store.ReadString("Form1", "Half", ""), "\"x");
  // Edit2 appears only under the repeated header, so the default comes back.
  EXPECT_EQ(store.ReadString("Form1", "Edit2", "first section only"), "first section only");
  EXPECT_EQ(store.ReadString("Other", "Edit1", ""), "other");
  TStrings names;
  store.ReadSection("Form1", names);
  // Each name is listed once, in file order, spelled as first written.
  EXPECT_EQ(names, (TStrings{"Edit1", "Quoted", "Single", "Half"}));
  TStrings sections;
  store.ReadSections(sections);
  // The repeated header is not listed again, and the key above the first header makes no section.
  EXPECT_EQ(sections, (TStrings{"Form1", "Other"}));
}

TEST_F(IniFileStore, WritesChangeOnlyTheirLine) {
  WriteFileText(File(),
                "; keep me\n"
                "[Form1]\n"
                "Edit1=old ; not a comment\n"
                "\n"
                "[Other]\n"
                "x=1\n");
  TNIniFile store = Open();
  // The line is found in any case but keeps its own spelling "Edit1". All text after the equals
  // sign is replaced, including "; not a comment", which belonged to the old value.
  store.WriteString("form1", "EDIT1", "new");
  // Goes after the section's last key, ahead of the blank line before [Other].
  store.WriteString("Form1", "Edit2", "added");
  // An unknown section is appended after a blank line.
  store.WriteString("Third", "y", "2");
  EXPECT_EQ(FileText(File()),
            "; keep me\n"
            "[Form1]\n"
            "Edit1=new\n"
            "Edit2=added\n"
            "\n"
            "[Other]\n"
            "x=1\n"
            "\n"
            "[Third]\n"
            "y=2\n");
  // The header goes with its key and the blank line that followed it, up to the next header; the
  // blank line before it stays.
  store.EraseSection("OTHER");
  EXPECT_EQ(FileText(File()), "; keep me\n[Form1]\nEdit1=new\nEdit2=added\n\n[Third]\ny=2\n");
}

TEST_F(IniFileStore, KeepsAByteOrderMarkAndWindowsLineEnds) {
  WriteFileText(File(), "\xEF\xBB\xBF[Form1]\r\nEdit1=a\r\n");
  TNIniFile store = Open();
  EXPECT_EQ(store.ReadString("Form1", "Edit1", ""), "a");
  store.WriteString("Form1", "Edit2", "b");
  // The mark stays at the head, and the added line takes CR LF like the others.
  EXPECT_EQ(FileText(File()), "\xEF\xBB\xBF[Form1]\r\nEdit1=a\r\nEdit2=b\r\n");
}

// Each refused write must throw and leave the file byte for byte as before. A value may hold no
// line break. A key name may not be empty and may hold no equals sign or line break, nor start
// with a bracket or semicolon. A section name may hold no closing bracket or line break.
TEST_F(IniFileStore, WhatALineCannotHoldIsRefusedAndTheFileKept) {
  TNIniFile store = Open();
  store.WriteString("S", "k", "v");
  const std::string before = FileText(File());
  const struct {
    const char* Section;
    const char* Ident;
    const char* Value;
  } refused[] = {{"S", "k", "two\nlines"}, {"S", "k", "cr\r"}, {"S", "a=b", "v"},
                 {"S", "", "v"},           {"S]", "k", "v"},   {"S", "[k", "v"},
                 {"S", ";k", "v"},         {"S\n", "k", "v"}};
  for (const auto& r : refused) {
    try {
      store.WriteString(r.Section, r.Ident, r.Value);
      ADD_FAILURE() << "accepted " << r.Section << "/" << r.Ident;
    } catch (const EIniFileError& error) {
      // The message must contain the full path of the file.
      EXPECT_NE(std::string(error.what()).find(File().string()), std::string::npos) << error.what();
    }
  }
  EXPECT_EQ(FileText(File()), before);
}

TEST_F(IniFileStore, QuotedListItemsLoseTheirQuotesInAProfileFile) {
  TNIniFile store = Open();
  // With the last argument true the item is written inside double quotes, and reading it back
  // strips them by this back end's quote rule.
  store.WriteStrings("List", {"x y"}, true);
  EXPECT_NE(FileText(File()).find("0=\"x y\"\n"), std::string::npos);
  TStrings items;
  store.ReadStrings("List", items);
  EXPECT_EQ(items, TStrings{"x y"});
}

TEST_F(IniFileStore, AMissingFolderFailsTheWrite) {
  TNIniFile store(
      std::make_unique<TIniFile>((fDir.Path() / "missing" / "x.ini").string(), fDir.Path()));
  // A file in a missing folder reads as empty, giving the default without error.
  EXPECT_EQ(store.ReadString("S", "k", "d"), "d");
  EXPECT_THROW(store.WriteString("S", "k", "v"), EIniFileError);
  // The failed write leaves no folder behind.
  EXPECT_FALSE(std::filesystem::exists(fDir.Path() / "missing"));
}

// The memory back end reads the file once when created, trimming blanks around a value but keeping
// its quotes. Writes stay in memory until UpdateFile, which then saves the loaded lines plus the
// new key over whatever the file held meanwhile, keeping the original "k = ..." line as written.
TEST(MemIniFileStore, LoadsAtCreationAndWritesOnlyOnUpdate) {
  TTempDir dir;
  const auto file = dir.Path() / "mem.ini";
  WriteFileText(file, "[S]\nk = \"quoted\" \nold=1\n");
  TNIniFile store(std::make_unique<TMemIniFile>(file.string()));
  EXPECT_EQ(store.ReadString("s", "K", ""), "\"quoted\"");
  store.WriteString("S", "new", "2");
  WriteFileText(file, "[S]\nk=changed behind its back\n");
  EXPECT_EQ(store.ReadString("S", "k", ""), "\"quoted\"");
  EXPECT_EQ(FileText(file), "[S]\nk=changed behind its back\n");
  store.UpdateFile();
  EXPECT_EQ(FileText(file), "[S]\nk = \"quoted\" \nold=1\nnew=2\n");

  // A missing file or an empty name gives an empty store. With no name, UpdateFile does not throw
  // and the values stay readable, and reading a missing file does not create it.
  TNIniFile missing(std::make_unique<TMemIniFile>((dir.Path() / "none.ini").string()));
  EXPECT_EQ(missing.ReadString("S", "k", "d"), "d");
  TNIniFile memoryOnly(std::make_unique<TMemIniFile>(""));
  memoryOnly.WriteString("S", "k", "v");
  memoryOnly.UpdateFile();
  EXPECT_EQ(memoryOnly.ReadString("S", "k", ""), "v");
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "none.ini"));
}

class StoreConstructors : public ::testing::Test {
 protected:
  void SetUp() override {
    // The four paths are, in order, the program file, a file named registry.reg, the common
    // application data folder and the folder for bare names; bin is created only after the call.
    StartSupportUnit(TSupportPaths{fDir.Path() / "bin" / "my.tool.exe",
                                   fDir.Path() / "registry.reg", fDir.Path() / "common",
                                   fDir.Path() / "bare"});
    std::filesystem::create_directories(fDir.Path() / "bin");
  }
  void TearDown() override {
    // The common folder is cleared too, so later tests start without one.
    EndSupportUnit();
    SetCommonAppDataFolder({});
  }
  TTempDir fDir;
};

// File names come from the program file with its last extension replaced, so "my.tool.exe" gives
// "my.tool.ini". CreateFileExeDir uses the program's folder, and CreateFile and a bare
// CreateFileEx name use the bare-name folder. A full path is kept as given, and
// CreateFileCommonAppData puts the default or given name in a fixed subfolder of the common
// folder.
TEST_F(StoreConstructors, EachPutsItsFileWhereItBelongs) {
  const struct {
    std::function<std::unique_ptr<TNIniFile>()> Make;
    std::filesystem::path Expected;
  } cases[] = {
      {[] { return TNIniFile::CreateFileExeDir(); }, fDir.Path() / "bin" / "my.tool.ini"},
      {[] { return TNIniFile::CreateFile(); }, fDir.Path() / "bare" / "my.tool.ini"},
      {[] { return TNIniFile::CreateFileEx("plain.ini"); }, fDir.Path() / "bare" / "plain.ini"},
      {[this] { return TNIniFile::CreateFileEx((fDir.Path() / "full.ini").string()); },
       fDir.Path() / "full.ini"},
      {[] { return TNIniFile::CreateFileCommonAppData(""); },
       fDir.Path() / "common" / "Nordaval" / "my.tool.ini"},
      {[] { return TNIniFile::CreateFileCommonAppData("named.ini"); },
       fDir.Path() / "common" / "Nordaval" / "named.ini"},
  };
  for (const auto& c : cases) {
    auto store = c.Make();
    // Every constructor here must choose the plain file back end, and its first write must create
    // the file.
    ASSERT_NE(dynamic_cast<TIniFile*>(&store->BackEnd()), nullptr);
    EXPECT_EQ(std::filesystem::path(store->BackEnd().FileName()), c.Expected);
    store->WriteString("S", "k", "v");
    EXPECT_EQ(FileText(c.Expected), "[S]\nk=v\n") << c.Expected;
  }
}

TEST_F(StoreConstructors, CommonAppDataDoesNotMakeSubfoldersOfTheName) {
  // The slash stays in the path, but only the fixed subfolder is created, so the write fails
  // because sub does not exist.
  auto store = TNIniFile::CreateFileCommonAppData("sub/inner.ini");
  EXPECT_EQ(std::filesystem::path(store->BackEnd().FileName()),
            fDir.Path() / "common" / "Nordaval" / "sub" / "inner.ini");
  EXPECT_TRUE(std::filesystem::is_directory(fDir.Path() / "common" / "Nordaval"));
  EXPECT_THROW(store->WriteString("S", "k", "v"), EIniFileError);
}

TEST_F(StoreConstructors, RegistryAndMemoryConstructors) {
  // Leading and trailing backslashes are cut, and HKEY_CURRENT_USER is put in front.
  auto registry = TNIniFile::CreateRegistryEx("\\SOFTWARE\\Vendor\\Tool\\");
  auto* backEnd = dynamic_cast<TRegistryIniFile*>(&registry->BackEnd());
  ASSERT_NE(backEnd, nullptr);
  EXPECT_EQ(backEnd->KeyPath(), "HKEY_CURRENT_USER\\SOFTWARE\\Vendor\\Tool");
  // With no key given, a fixed path under SOFTWARE ending in the program name without its
  // extension is used.
  auto program = TNIniFile::Create();
  EXPECT_EQ(dynamic_cast<TRegistryIniFile&>(program->BackEnd()).KeyPath(),
            "HKEY_CURRENT_USER\\SOFTWARE\\QRT\\my.tool");
  auto memory = TNIniFile::CreateMem();
  ASSERT_NE(dynamic_cast<TMemIniFile*>(&memory->BackEnd()), nullptr);
  EXPECT_EQ(memory->BackEnd().FileName(), "");
  // Writes stay in memory; only UpdateFile creates the file.
  auto named = TNIniFile::CreateMemEx((fDir.Path() / "m.ini").string());
  named->WriteString("S", "k", "v");
  EXPECT_FALSE(std::filesystem::exists(fDir.Path() / "m.ini"));
  named->UpdateFile();
  EXPECT_EQ(FileText(fDir.Path() / "m.ini"), "[S]\nk=v\n");
}

TEST_F(StoreConstructors, NoCommonFolderFallsBackToTheRoot) {
  // With no common folder the path falls back to the root, so this store is only inspected, never
  // written to.
  SetCommonAppDataFolder({});
  auto store = TNIniFile::CreateFileCommonAppData("");
  EXPECT_EQ(store->BackEnd().FileName(), "/Nordaval/my.tool.ini");
}

}  // namespace
