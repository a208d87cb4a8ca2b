// The registry back end: its file, its value kinds and damaged files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include "StoreKinds.h"

namespace {

using TStrings = std::vector<std::string>;

// Each test gets its own temporary folder, and File() puts the registry file two folders deep
// inside it, so tests that write a file by hand create those folders first.
class RegistryStore : public ::testing::Test {
 protected:
  std::filesystem::path File() const { return fDir.Path() / "cfg" / "QRT" / "registry.reg"; }
  // Each call wraps a new registry back end for the given key. A second Open therefore sees only
  // what actually reached the file, not any state held by an earlier store.
  TNIniFile Open(const std::string& key) {
    return TNIniFile(std::make_unique<TRegistryIniFile>(File(), key));
  }

  TTempDir fDir;
};

TEST_F(RegistryStore, WritesTheRegExportForm) {
  TNIniFile store = Open("SOFTWARE\\QRT\\client");
  store.WriteString("Form1", "Edit1", "127.0.0.1");
  store.WriteString("Form1", "Path", "C:\\dir \"x\"");
  store.WriteInteger("Form1", "Count", 5);
  store.WriteInteger("Form1", "Minus", -2);
  store.WriteString("", "Top", "root");
  // Each section becomes a subkey of HKEY_CURRENT_USER plus the key. The key itself, written last,
  // follows Form1. Backslashes and quotes in strings are escaped, and integers become eight-digit
  // hex dwords, so -2 is written as its 32-bit two's complement fffffffe.
  EXPECT_EQ(FileText(File()),
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_CURRENT_USER\\SOFTWARE\\QRT\\client\\Form1]\n"
            "\"Edit1\"=\"127.0.0.1\"\n"
            "\"Path\"=\"C:\\\\dir \\\"x\\\"\"\n"
            "\"Count\"=dword:00000005\n"
            "\"Minus\"=dword:fffffffe\n"
            "\n"
            "[HKEY_CURRENT_USER\\SOFTWARE\\QRT\\client]\n"
            "\"Top\"=\"root\"\n");
  // Reading undoes the escaping, so the path comes back with single backslashes and bare quotes.
  EXPECT_EQ(store.ReadString("Form1", "Path", ""), "C:\\dir \"x\"");
  EXPECT_EQ(store.ReadInteger("Form1", "Minus", 0), -2);
  // The empty section is the key itself: the store's own check hides it, the back end does not.
  EXPECT_EQ(store.ReadString("", "Top", "d"), "d");
  EXPECT_EQ(store.BackEnd().ReadString("", "Top", "d"), "root");
  // The file is created readable and writable by its owner alone; masking st_mode with 0777 keeps
  // only the permission bits for the 0600 check.
  struct stat info {};
  ASSERT_EQ(::stat(File().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(RegistryStore, StringsAndNumbersStayApart) {
  TNIniFile store = Open("SOFTWARE\\QRT\\server");
  store.WriteInteger("Form1", "Number", 12);
  store.WriteString("Form1", "Text", "34");
  EXPECT_EQ(store.ReadInteger("Form1", "Number", 0), 12);
  // ReadInteger also accepts a string value made of digits, not only a dword.
  EXPECT_EQ(store.ReadInteger("Form1", "Text", 0), 34);
  // A value that was never written reads as the given default.
  EXPECT_FALSE(store.ReadBool("Form1", "Zero", false));
  // The registry keeps texts as written: a trailing blank is text after the number.
  store.WriteString("Form1", "Blank", "7 ");
  // "7 " fails the integer rule and gives the default 77, and "2.5 " fails the float rule. A
  // leading blank is accepted, as " 2.5" shows.
  EXPECT_EQ(store.ReadInteger("Form1", "Blank", 77), 77);
  store.WriteString("Form1", "Blank", "2.5 ");
  EXPECT_DOUBLE_EQ(store.ReadFloatEx("Form1", "Blank", -9), -9);
  store.WriteString("Form1", "Blank", " 2.5");
  EXPECT_DOUBLE_EQ(store.ReadFloatEx("Form1", "Blank", -9), 2.5);

  // An existing string takes the number as text and stays a string.
  store.WriteInteger("Form1", "Text", 7);
  // Writing 7 over the string "34" keeps the value a string, so the file shows a quoted "7" and
  // not a dword.
  EXPECT_NE(FileText(File()).find("\"Text\"=\"7\"\n"), std::string::npos);
  EXPECT_EQ(store.ReadString("Form1", "Text", ""), "7");

  // Reading a dword through ReadString throws EIniFileError. The message must name the value, the
  // file path and the type mismatch.
  try {
    store.ReadString("Form1", "Number", "");
    FAIL() << "reading a dword as text must fail";
  } catch (const EIniFileError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("\"Number\""), std::string::npos) << message;
    EXPECT_NE(message.find(File().string()), std::string::npos) << message;
    EXPECT_NE(message.find("not of a string type"), std::string::npos) << message;
  }
  // ReadSectionValues renders every kind as name=text: the dword as decimal 12, and strings
  // exactly as stored, including the leading blank.
  TStrings lines;
  store.ReadSectionValues("Form1", lines);
  EXPECT_EQ(lines, (TStrings{"Number=12", "Text=7", "Blank= 2.5"}));
}

TEST_F(RegistryStore, QuotedListItemsComeBackWithTheirQuotes) {
  TNIniFile store = Open("SOFTWARE\\QRT\\client");
  // With the quote flag, each item is stored wrapped in quotes and ReadStrings does not strip
  // them, so the empty item comes back as two quote characters.
  store.WriteStrings("List", {"x y", ""}, true);
  TStrings items;
  store.ReadStrings("List", items);
  EXPECT_EQ(items, (TStrings{"\"x y\"", "\"\""}));
  // Items are stored as values named by their index from "0", with the inner quotes escaped in the
  // file.
  EXPECT_NE(FileText(File()).find("\"0\"=\"\\\"x y\\\"\""), std::string::npos);
}

TEST_F(RegistryStore, LineBreaksSurviveAsHexStrings) {
  TNIniFile store = Open("SOFTWARE\\QRT\\client");
  const std::string text = "line one\r\nline \"two\"\t\xE2\x82\xAC";
  store.WriteString("Memo", "Text", text);
  // A text with a line break is written in the hex(1) form, two bytes for each unit, so the check
  // matches only the start of the text.
  EXPECT_NE(FileText(File()).find("\"Text\"=hex(1):6c,00,69,00"), std::string::npos);
  // A fresh Open rereads the file, which shows that the hex form decodes back to the same bytes.
  EXPECT_EQ(Open("SOFTWARE\\QRT\\client").ReadString("Memo", "Text", ""), text);
}

TEST_F(RegistryStore, ReadsAHandWrittenExportAndKeepsWhatItDoesNotKnow) {
  std::filesystem::create_directories(File().parent_path());
  // The hand-written file has a byte order mark, CR LF line ends, a comment line, and names in
  // another case. It also has a default value @ and kinds the store never writes: hex(2), a hex
  // blob continued after a backslash, and hex(b).
  WriteFileText(File(),
                "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
                "\r\n"
                "; exported by hand\r\n"
                "[HKEY_CURRENT_USER\\Software\\qrt\\CLIENT\\form1]\r\n"
                "@=\"default\"\r\n"
                "\"Edit2\"=\"6771\"\r\n"
                "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n"
                "\"Blob\"=hex:01,02,03,\\\r\n"
                "  04,05\r\n"
                "\"Big\"=hex(b):01,00,00,00,00,00,00,00\r\n");
  TNIniFile store = Open("SOFTWARE\\QRT\\client");
  // Key and section names match regardless of case.
  EXPECT_EQ(store.ReadString("Form1", "Edit2", ""), "6771");
  // The hex(2) value reads as its stored text.
  EXPECT_EQ(store.ReadString("Form1", "Expand", ""), "%A%");
  // The default value @ is reached through the back end with an empty name, because the store
  // itself answers an empty name with the default.
  EXPECT_EQ(store.BackEnd().ReadString("Form1", "", ""), "default");
  // The binary and hex(b) values are neither text nor dword, so reading them either way throws.
  EXPECT_THROW(store.ReadString("Form1", "Blob", ""), EIniFileError);
  EXPECT_THROW(store.ReadInteger("Form1", "Big", 0), EIniFileError);

  // One write rewrites the whole file. Unknown values survive, the continued blob is joined onto
  // one line, line ends become LF, and the key keeps its original spelling.
  store.WriteString("Form1", "Edit1", "10.0.0.1");
  const std::string text = FileText(File());
  EXPECT_NE(text.find("\"Blob\"=hex:01,02,03,04,05\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Big\"=hex(b):01,00,00,00,00,00,00,00\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\qrt\\CLIENT\\form1]\n@=\"default\"\n"),
            std::string::npos);
  EXPECT_EQ(store.ReadString("Form1", "Expand", ""), "%A%");
}

TEST_F(RegistryStore, DamagedFilesAreNamedAndNeverRewritten) {
  // Each text is damaged in one way: an old header, a value before any key, an unknown escape, a
  // bad dword, a string cut off at the end of the file, a deletion key, and an unclosed key
  // bracket.
  const char* damaged[] = {
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\QRT\\client\\Form1]\n\"Edit1\"=\"a\"\n",
      "Windows Registry Editor Version 5.00\n\n\"Edit1\"=\"value before any key\"\n",
      "Windows Registry Editor Version "
      "5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\QRT\\client\\Form1]\n\"Edit1\"=\"bad \\q escape\"\n",
      "Windows Registry Editor Version "
      "5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\QRT\\client\\Form1]\n\"Edit1\"=dword:xyz\n",
      "Windows Registry Editor Version "
      "5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\QRT\\client\\Form1]\n\"Edit1\"=\"torn",
      "Windows Registry Editor Version 5.00\n\n[-HKEY_CURRENT_USER\\SOFTWARE\\QRT\\client]\n",
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\QRT\\client\\Form1\n",
  };
  std::filesystem::create_directories(File().parent_path());
  for (const char* text : damaged) {
    WriteFileText(File(), text);
    TNIniFile store = Open("SOFTWARE\\QRT\\client");
    // Every action must throw an error that names the file. ADD_FAILURE records a miss and lets
    // the loop go on to the remaining actions and cases.
    const auto expectNamed = [&](const std::function<void()>& action) {
      try {
        action();
        ADD_FAILURE() << "no error for:\n" << text;
      } catch (const EIniFileError& error) {
        EXPECT_NE(std::string(error.what()).find(File().string()), std::string::npos)
            << error.what();
      }
    };
    expectNamed([&] { store.ReadString("Form1", "Edit1", ""); });
    expectNamed([&] { store.WriteString("Form1", "Edit1", "new"); });
    // A write to a section the damage does not touch fails all the same.
    expectNamed([&] { store.WriteInteger("Other", "n", 1); });
    expectNamed([&] { store.EraseSection("Form1"); });
    // The damaged text stays unchanged byte for byte, so no failed action replaced the file.
    EXPECT_EQ(FileText(File()), text);
  }
}

TEST_F(RegistryStore, AnEmptyFileHoldsNothing) {
  std::filesystem::create_directories(File().parent_path());
  // A file of blank lines has no header, yet it counts as empty rather than damaged, and a later
  // write fills it.
  WriteFileText(File(), "\n\n");
  TNIniFile store = Open("SOFTWARE\\QRT\\client");
  EXPECT_EQ(store.ReadString("Form1", "Edit1", "d"), "d");
  store.WriteString("Form1", "Edit1", "v");
  EXPECT_EQ(store.ReadString("Form1", "Edit1", "d"), "v");
}

TEST_F(RegistryStore, AnUnreadableFileIsAnError) {
  // Root ignores permission bits, so the read would succeed and the test would show nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TNIniFile store = Open("SOFTWARE\\QRT\\client");
  store.WriteString("Form1", "Edit1", "v");
  // With every permission bit cleared, both reading and writing throw EIniFileError.
  std::filesystem::permissions(File(), std::filesystem::perms::none);
  EXPECT_THROW(store.ReadString("Form1", "Edit1", ""), EIniFileError);
  EXPECT_THROW(store.WriteString("Form1", "Edit1", "w"), EIniFileError);
  std::filesystem::permissions(
      File(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Once owner rights are back, the old value is still there, so the failed write changed nothing.
  EXPECT_EQ(store.ReadString("Form1", "Edit1", ""), "v");
}

TEST_F(RegistryStore, SectionsAreSubkeysAndErasingTakesTheirSubkeys) {
  TNIniFile store = Open("SOFTWARE\\QRT\\client");
  store.WriteString("Form1", "Edit1", "a");
  // A backslash in a section name makes a nested subkey.
  store.WriteString("Form2\\Inner", "Edit1", "b");
  store.WriteString("Form2", "Edit2", "c");
  // The server key lives in the same file and must survive when the client's sections are erased.
  Open("SOFTWARE\\QRT\\server").WriteString("Form1", "Edit1", "server's");
  TStrings sections;
  store.ReadSections(sections);
  // ReadSections lists only the direct subkeys, so Form2\Inner appears only as Form2.
  EXPECT_EQ(sections, (TStrings{"Form1", "Form2"}));
  EXPECT_TRUE(store.SectionExists("Form2\\Inner"));
  // Erasing Form2 takes its subkey Inner with it.
  store.EraseSection("Form2");
  EXPECT_FALSE(store.SectionExists("Form2\\Inner"));
  EXPECT_EQ(store.ReadString("Form2\\Inner", "Edit1", "gone"), "gone");
  EXPECT_EQ(store.ReadString("Form1", "Edit1", ""), "a");
  EXPECT_EQ(Open("SOFTWARE\\QRT\\server").ReadString("Form1", "Edit1", ""), "server's");
}

TEST_F(RegistryStore, ControlCharactersInNamesAreRefused) {
  TNIniFile store = Open("SOFTWARE\\QRT\\client");
  EXPECT_THROW(store.WriteString("Form1", "bad\nname", "v"), EIniFileError);
  EXPECT_THROW(store.WriteInteger("Bad\rKey", "n", 1), EIniFileError);
  // The refused names leave no file behind, so the check happens before anything is written.
  EXPECT_FALSE(std::filesystem::exists(File()));
}

class SupportUnit : public ::testing::Test {
 protected:
  // EndSupportUnit runs even when a test fails early, so AppIniFile and the handlers never carry
  // over into the next test.
  void TearDown() override { EndSupportUnit(); }
  // All four paths lie inside the test's temporary folder, with the program placed under bin.
  TSupportPaths Paths(const std::string& program) const {
    return TSupportPaths{fDir.Path() / "bin" / program, fDir.Path() / "registry.reg",
                         fDir.Path() / "common", fDir.Path() / "bare"};
  }
  TTempDir fDir;
};

TEST_F(SupportUnit, AppIniFileIsTheProgramsRegistryKey) {
  StartSupportUnit(Paths("my.tool.exe"));
  ASSERT_NE(AppIniFile, nullptr);
  // A handler is added so the test can check that EndSupportUnit empties the list.
  ObjectDataHandlers.push_back([](TNIniFile&, const std::string&, bool, QObject*) { return true; });
  AppIniFile->WriteString("Form1", "Edit1", "x");
  // The key is SOFTWARE\QRT plus the program name without its last extension, so my.tool.exe gives
  // my.tool.
  EXPECT_NE(FileText(fDir.Path() / "registry.reg")
                .find("[HKEY_CURRENT_USER\\SOFTWARE\\QRT\\my.tool\\Form1]\n"),
            std::string::npos);
  auto* backEnd = dynamic_cast<TRegistryIniFile*>(&AppIniFile->BackEnd());
  ASSERT_NE(backEnd, nullptr);
  EXPECT_EQ(backEnd->KeyPath(), "HKEY_CURRENT_USER\\SOFTWARE\\QRT\\my.tool");
  EndSupportUnit();
  EXPECT_EQ(AppIniFile, nullptr);
  EXPECT_TRUE(ObjectDataHandlers.empty());
}

TEST_F(SupportUnit, ProgramNamesDropTheLastExtension) {
  // Only the final extension goes: my.tool.exe keeps its inner dot, and the dot in the folder name
  // kit.d is not taken for an extension.
  EXPECT_EQ(ProgramNameOf("/opt/kit/my.tool.exe"), "my.tool");
  EXPECT_EQ(ProgramNameOf("/opt/kit.d/client"), "client");
  EXPECT_EQ(ProgramNameOf("server.exe"), "server");
  EXPECT_EQ(ChangeExtensionToIni("/opt/kit/my.tool.exe"), "/opt/kit/my.tool.ini");
  EXPECT_EQ(ChangeExtensionToIni("/opt/kit.d/client"), "/opt/kit.d/client.ini");
}

TEST_F(SupportUnit, DefaultPathsFollowTheUsersConfigFolder) {
  // The old value is copied before setenv, because the pointer getenv returned may not stay valid
  // after the change.
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string previous = saved != nullptr ? saved : "";
  ::setenv("XDG_CONFIG_HOME", (fDir.Path() / "config").c_str(), 1);
  const TSupportPaths paths = DefaultSupportPaths("/usr/local/bin/client");
  EXPECT_EQ(paths.ProgramFile, "/usr/local/bin/client");
  EXPECT_EQ(paths.RegistryFile, fDir.Path() / "config" / "QRT" / "registry.reg");
  EXPECT_EQ(paths.BareIniFolder, fDir.Path() / "config" / "QRT");
  // The registry file and the bare folder follow XDG_CONFIG_HOME; the common folder is only
  // checked to be set.
  EXPECT_FALSE(paths.CommonAppDataFolder.empty());
  // The variable is restored or removed, so later tests see the environment as it was.
  if (saved != nullptr) {
    ::setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
