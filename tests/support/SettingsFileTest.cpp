// Whole-file replacement of settings files: what a killed writer leaves is swept
// away, and a settings file that is a symbolic link stays one.
#include "SettingsFile.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "StoreKinds.h"

namespace {

namespace fs = std::filesystem;
using TNames = std::set<std::string>;

// The set keeps the names sorted, so a whole folder can be compared with one expected list.
TNames FolderEntries(const fs::path& folder) {
  TNames names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Each call makes a new store for the client key of the registry file at the given path.
TNIniFile OpenRegistry(const fs::path& file) {
  return TNIniFile(std::make_unique<TRegistryIniFile>(file, "SOFTWARE\\QRT\\client"));
}

TNIniFile OpenIni(const fs::path& file) {
  return TNIniFile(std::make_unique<TIniFile>(file.string(), file.parent_path()));
}

TEST(StaleTempFiles, TheNextSaveRemovesOnlyItsOwnLeftovers) {
  TTempDir dir;
  const fs::path file = dir.Path() / "registry.reg";
  OpenRegistry(file).WriteString("Form1", "Edit1", "first");
  const std::string leftover = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\x]\n";
  // A stale name is the settings file's name, then .saving-, then exactly six letters or digits.
  // These three vary case and digits to show the whole class is matched.
  const TNames stale = {"registry.reg.saving-a1B2c3", "registry.reg.saving-000000",
                        "registry.reg.saving-ZZZZZZ"};
  for (const auto& name : stale) WriteFileText(dir.Path() / name, leftover);
  // Each near miss must keep its text, which shows the sweep matches both the exact pattern and
  // this file's own name.
  const TNames kept = {
      "registry.reg.backup",          // a copy someone made by hand
      "registry.reg.saving-abc",      // too short for the pattern
      "registry.reg.saving-abcdefg",  // too long
      "registry.reg.saving-ab_c.d",   // not letters and digits
      "other.reg.saving-a1B2c3",      // another settings file's
      "xregistry.reg.saving-a1B2c3",  // another name that ends the same
  };
  for (const auto& name : kept) WriteFileText(dir.Path() / name, leftover);
  // A folder and a link with matching names must also stay, so only regular files are removed.
  fs::create_directory(dir.Path() / "registry.reg.saving-folder");
  fs::create_symlink(dir.Path() / "registry.reg.backup", dir.Path() / "registry.reg.saving-link00");

  // This second save is the one that meets the leftovers and must sweep them.
  OpenRegistry(file).WriteString("Form1", "Edit2", "second");

  const TNames entries = FolderEntries(dir.Path());
  for (const auto& name : stale) EXPECT_EQ(entries.count(name), 0u) << name;
  for (const auto& name : kept) EXPECT_EQ(FileText(dir.Path() / name), leftover) << name;
  EXPECT_TRUE(fs::is_directory(dir.Path() / "registry.reg.saving-folder"));
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "registry.reg.saving-link00"));
  // Both values read back, so the sweep left the real file alone.
  TNIniFile store = OpenRegistry(file);
  EXPECT_EQ(store.ReadString("Form1", "Edit1", ""), "first");
  EXPECT_EQ(store.ReadString("Form1", "Edit2", ""), "second");
}

TEST(StaleTempFiles, ASaveThatChangesNothingSweepsToo) {
  TTempDir dir;
  const fs::path file = dir.Path() / "store.ini";
  OpenIni(file).WriteString("S", "k", "v");
  WriteFileText(dir.Path() / "store.ini.saving-Q9w8E7", "[S]\nk=half");
  // Erasing an absent section changes nothing, yet the save still runs and removes the
  // half-written leftover.
  OpenIni(file).EraseSection("absent");
  // Only the file and its lock file remain afterwards, and the content is unchanged.
  EXPECT_EQ(FolderEntries(dir.Path()), (TNames{"store.ini", "store.ini.lock"}));
  EXPECT_EQ(FileText(file), "[S]\nk=v\n");
}

// True once some writer waits for the flock on the file with that inode, as
// /proc/locks shows it ("->" marks a waiting request); false after the bound.
bool WaitForBlockedFlock(ino_t inode, std::chrono::seconds bound) {
  // /proc/locks shows a lock's file as numbers joined by colons. A colon before the inode and a
  // blank after it make the match exact, so inode 12 does not match 123.
  const std::string id = ":" + std::to_string(inode) + " ";
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
          line.find(id) != std::string::npos) {
        return true;
      }
    }
    // The file is polled every 5 ms until the bound runs out.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(StaleTempFiles, AWaitingWriterLeavesTheTempFileOfTheLiveOneAlone) {
  TTempDir dir;
  const fs::path file = dir.Path() / "registry.reg";
  OpenRegistry(file).WriteString("Form1", "Edit0", "x");
  struct stat lockInfo {};
  // The inode of the lock file is what identifies the flock in /proc/locks.
  ASSERT_EQ(::stat((file.string() + ".lock").c_str(), &lockInfo), 0);

  // The first writer stops with its temporary file written, holding the lock.
  std::promise<fs::path> reached;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  // The hook runs once a temporary file is written. Only the first call stops: it reports its path
  // and waits up to 20 s for the release, so the second writer's call passes straight through.
  SetSettingsTempWrittenHook([&](const fs::path& temp) {
    if (calls++ != 0) return;
    reached.set_value(temp);
    released.wait_for(std::chrono::seconds(20));
  });
  std::string firstError = "(none)", secondError = "(none)";
  std::thread first([&] {
    try {
      OpenRegistry(file).WriteString("Form1", "First", "1");
    } catch (const std::exception& error) {
      firstError = error.what();
    }
  });
  auto reachedFuture = reached.get_future();
  const bool firstStopped =
      reachedFuture.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // The second writer must wait for the lock before the first one goes on.
  std::thread second;
  bool secondWaited = false;
  // The second writer starts only once the first one has stopped, otherwise the order under test
  // could not be shown.
  if (firstStopped) {
    second = std::thread([&] {
      try {
        OpenRegistry(file).WriteString("Form1", "Second", "2");
      } catch (const std::exception& error) {
        secondError = error.what();
      }
    });
    // Success means the second writer blocked on the lock while the first one's temporary file
    // still existed, so it could not have swept that file.
    secondWaited = WaitForBlockedFlock(lockInfo.st_ino, std::chrono::seconds(20));
  }
  // The release comes before any assertion, so both threads always finish and can be joined.
  release.set_value();
  first.join();
  if (second.joinable()) second.join();
  // Clearing the hook keeps it from affecting later tests.
  SetSettingsTempWrittenHook({});

  ASSERT_TRUE(firstStopped);
  EXPECT_TRUE(secondWaited);
  EXPECT_EQ(firstError, "(none)");
  EXPECT_EQ(secondError, "(none)");
  TNIniFile store = OpenRegistry(file);
  EXPECT_EQ(store.ReadString("Form1", "First", ""), "1");
  EXPECT_EQ(store.ReadString("Form1", "Second", ""), "2");
  // Both values are present and no temporary file is left, so the second writer reread the file
  // the first one saved.
  EXPECT_EQ(FolderEntries(dir.Path()), (TNames{"registry.reg", "registry.reg.lock"}));
}

// A writer in another process, killed with SIGKILL after its temporary file is
// complete and before the rename: the moment that used to leave a full copy behind.
class KilledWriter : public ::testing::Test {
 protected:
  // This kills and reaps a child that a failing test left alive. The test sets fChild back to -1
  // once it has reaped the child itself.
  void TearDown() override {
    if (fChild > 0) {
      ::kill(fChild, SIGKILL);
      ::waitpid(fChild, nullptr, 0);
    }
  }

  // Starts the child, waits (bounded) until its temporary file is written, and returns its path.
  fs::path StartWriterAndWaitForItsTempFile(const fs::path& file) {
    int pipeEnds[2];
    // If no pipe can be made, the empty path fails the test at its check.
    if (::pipe(pipeEnds) != 0) return {};
    fChild = ::fork();
    if (fChild == 0) {
      ::close(pipeEnds[0]);
      // The hook sends the temporary path through the pipe and then sleeps, so the kill lands
      // after the temporary file is complete and before the rename.
      SetSettingsTempWrittenHook([&](const fs::path& temp) {
        const std::string name = temp.string() + "\n";
        // _exit, unlike exit, keeps the forked child from running the parent's exit handlers and
        // test framework cleanup.
        if (::write(pipeEnds[1], name.data(), name.size()) < 0) ::_exit(3);
        // Wait for the kill; the bound only matters if the parent is gone.
        for (int i = 0; i < 600; ++i) ::sleep(1);
        ::_exit(2);
      });
      // The write should never return here. Any exit the child reaches instead leaves the parent
      // with an empty or partial name.
      try {
        OpenRegistry(file).WriteString("Form1", "Edit1", "from the killed writer");
      } catch (...) {
      }
      ::_exit(1);
    }
    ::close(pipeEnds[1]);
    std::string name;
    // The parent reads one byte at a time up to the newline, and each poll waits at most 20 s. A
    // timeout or a closed pipe ends the loop with whatever was read.
    pollfd wait{pipeEnds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&wait, 1, 20000) == 1 && ::read(pipeEnds[0], &c, 1) == 1 && c != '\n') name += c;
    ::close(pipeEnds[0]);
    return name;
  }

  pid_t fChild = -1;
};

TEST_F(KilledWriter, LeavesTheFileWholeAndItsTempFileGoesWithTheNextSave) {
  TTempDir dir;
  const fs::path file = dir.Path() / "registry.reg";
  OpenRegistry(file).WriteString("Form1", "Edit1", "before");
  const std::string before = FileText(file);

  const fs::path temp = StartWriterAndWaitForItsTempFile(file);
  ASSERT_GT(fChild, 0);
  ASSERT_FALSE(temp.empty()) << "the writer never reached its rename";
  EXPECT_EQ(temp.parent_path(), dir.Path());
  // The temporary file already holds the complete new content.
  EXPECT_NE(FileText(temp).find("from the killed writer"), std::string::npos);
  ASSERT_EQ(::kill(fChild, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(fChild, &status, 0), fChild);
  fChild = -1;
  // The child died from the signal and not through any of its own _exit calls.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  // The kill left the old file whole and the full copy beside it.
  EXPECT_EQ(FileText(file), before);
  ASSERT_TRUE(fs::exists(temp));

  // The lock died with the writer, so the next save runs and sweeps.
  OpenRegistry(file).WriteString("Form1", "Edit2", "after");
  // Only the file and its lock remain: the flock went away with the child, and its temporary file
  // matched the sweep pattern.
  EXPECT_EQ(FolderEntries(dir.Path()), (TNames{"registry.reg", "registry.reg.lock"}));
  TNIniFile store = OpenRegistry(file);
  // Edit1 keeps its old value, so the killed writer's content never replaced the file.
  EXPECT_EQ(store.ReadString("Form1", "Edit1", ""), "before");
  EXPECT_EQ(store.ReadString("Form1", "Edit2", ""), "after");
}

// Settings files reached through symbolic links.
struct TLinkCase {
  // Used in the printed output and in the generated test name.
  const char* Name;
  const char* Link;                                        // below the test folder
  std::vector<std::pair<std::string, std::string>> Links;  // link below the folder -> its text
  const char* Target;                                      // the final file, below the folder
  // When false, SetUp creates no target, so the link is left dangling.
  bool TargetExists = true;
};

// Lets googletest print a case by its name instead of its raw bytes.
void PrintTo(const TLinkCase& c, std::ostream* out) {
  *out << c.Name;
}

class LinkedSettingsFile : public ::testing::TestWithParam<TLinkCase> {
 protected:
  // Creates both folders, then the target with a comment line and mode 0640 when the case has one.
  // Each link gets its text exactly as given.
  void SetUp() override {
    fs::create_directories(fDir.Path() / "config");
    fs::create_directories(fDir.Path() / "shared" / "deep");
    const TLinkCase& c = GetParam();
    if (c.TargetExists) {
      WriteFileText(Target(), "; kept\n[S]\nk=old\n");
      fs::permissions(Target(), fs::perms(0640));
    }
    for (const auto& [link, text] : c.Links) fs::create_symlink(fs::path(text), fDir.Path() / link);
  }

  fs::path Link() const { return fDir.Path() / GetParam().Link; }
  fs::path Target() const { return fDir.Path() / GetParam().Target; }

  // Each link must still hold its original text, and the target must be a regular file rather than
  // a link. The lock must lie beside the target, and no .saving- file may remain in any folder.
  void ExpectLinksKeptAndNothingLeftBeside() const {
    for (const auto& [link, text] : GetParam().Links) {
      ASSERT_TRUE(fs::is_symlink(fDir.Path() / link)) << link;
      EXPECT_EQ(fs::read_symlink(fDir.Path() / link), fs::path(text));
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Target())));
    // The lock lies beside the target; no temporary file stays anywhere.
    EXPECT_TRUE(fs::exists(Target().string() + ".lock"));
    for (const auto& entry : fs::recursive_directory_iterator(fDir.Path())) {
      EXPECT_EQ(entry.path().filename().string().find(".saving-"), std::string::npos)
          << entry.path();
    }
  }

  TTempDir fDir;
};

TEST_P(LinkedSettingsFile, AnIniFileIsWrittenThroughTheLink) {
  OpenIni(Link()).WriteString("S", "k", "new");
  ExpectLinksKeptAndNothingLeftBeside();
  if (GetParam().TargetExists) {
    // The comment line survives and the mode stays 0640, so the write kept both the target's other
    // content and its permissions.
    EXPECT_EQ(FileText(Target()), "; kept\n[S]\nk=new\n");
    EXPECT_EQ(fs::status(Target()).permissions(), fs::perms(0640));
  } else {
    // Through a dangling link, the write creates the target holding only the new section.
    EXPECT_EQ(FileText(Target()), "[S]\nk=new\n");
  }
  EXPECT_EQ(OpenIni(Target()).ReadString("S", "k", ""), "new");
}

TEST_P(LinkedSettingsFile, TheRegistryFileAndAMemoryStoreToo) {
  // Each part starts with no target, so the link dangles and the write has to create the target
  // through it.
  fs::remove(Target());
  OpenRegistry(Link()).WriteString("Form1", "Edit1", "through the link");
  ExpectLinksKeptAndNothingLeftBeside();
  EXPECT_EQ(OpenRegistry(Target()).ReadString("Form1", "Edit1", ""), "through the link");

  fs::remove(Target());
  // UpdateFile is the call that puts the memory store's contents through the link.
  TNIniFile memory(std::make_unique<TMemIniFile>(Link().string()));
  memory.WriteString("S", "k", "from memory");
  memory.UpdateFile();
  ExpectLinksKeptAndNothingLeftBeside();
  EXPECT_EQ(FileText(Target()), "[S]\nk=from memory\n");
}

// In ChainOfTwo, the second link's relative text resolves against its own folder, shared, so
// deep/real.ini means shared/deep/real.ini and not a path under config.
INSTANTIATE_TEST_SUITE_P(
    Links, LinkedSettingsFile,
    ::testing::Values(TLinkCase{.Name = "RelativeInTheSameFolder",
                                .Link = "config/store.ini",
                                .Links = {{"config/store.ini", "real.ini"}},
                                .Target = "config/real.ini"},
                      TLinkCase{.Name = "RelativeIntoAnotherFolder",
                                .Link = "config/store.ini",
                                .Links = {{"config/store.ini", "../shared/deep/real.ini"}},
                                .Target = "shared/deep/real.ini"},
                      TLinkCase{.Name = "ChainOfTwo",
                                .Link = "config/store.ini",
                                .Links = {{"config/store.ini", "../shared/middle.ini"},
                                          {"shared/middle.ini", "deep/real.ini"}},
                                .Target = "shared/deep/real.ini"},
                      TLinkCase{.Name = "DanglingMakesTheTarget",
                                .Link = "config/store.ini",
                                .Links = {{"config/store.ini", "../shared/made.ini"}},
                                .Target = "shared/made.ini",
                                .TargetExists = false}),
    [](const ::testing::TestParamInfo<TLinkCase>& info) { return std::string(info.param.Name); });

TEST(LinkedSettingsFileAbsolute, AnAbsoluteLinkIsFollowedAndAFolderLinkIsNotReplaced) {
  TTempDir dir;
  fs::create_directories(dir.Path() / "real");
  WriteFileText(dir.Path() / "real" / "a.ini", "[S]\nk=1\n");
  // An absolute link to the file, which must stay a link after the write.
  fs::create_symlink(dir.Path() / "real" / "a.ini", dir.Path() / "abs.ini");
  OpenIni(dir.Path() / "abs.ini").WriteString("S", "k", "2");
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "abs.ini"));
  EXPECT_EQ(FileText(dir.Path() / "real" / "a.ini"), "[S]\nk=2\n");

  // Here the link is a folder inside the path. It must stay a link while the file inside real
  // changes.
  fs::create_directory_symlink(dir.Path() / "real", dir.Path() / "folder");
  OpenIni(dir.Path() / "folder" / "a.ini").WriteString("S", "k", "3");
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "folder"));
  EXPECT_EQ(FileText(dir.Path() / "real" / "a.ini"), "[S]\nk=3\n");
}

TEST(LinkedSettingsFileLoop, ALinkLoopIsAnErrorNamingTheFile) {
  TTempDir dir;
  // Two links point at each other, so following them never reaches a file.
  fs::create_symlink("b.ini", dir.Path() / "a.ini");
  fs::create_symlink("a.ini", dir.Path() / "b.ini");
  try {
    OpenIni(dir.Path() / "a.ini").WriteString("S", "k", "v");
    ADD_FAILURE() << "a link loop was written";
  } catch (const EIniFileError& error) {
    EXPECT_NE(std::string(error.what()).find((dir.Path() / "a.ini").string()), std::string::npos)
        << error.what();
  }
  // The failed write left the link in place.
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "a.ini"));
}

}  // namespace
