#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "ErrorMessage.h"
#include "FileHandle.h"
#include "HandlerFixture.h"
#include "ProtocolError.h"
#include "ResponseFiles.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<std::string> kFailure = {"result=87"};
const std::string kBill = MakeRequest("Bill", "");
const std::string kCardInfo02 = MakeRequest("CardInfo02", "<card>1</card>");

void SetModified(const fs::path& path, const timespec& time) {
  const timespec times[2] = {time, time};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct stat StatusOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status;
}

std::chrono::system_clock::time_point ChangeTimeOf(const fs::path& path) {
  const struct stat status = StatusOf(path);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(status.st_ctim.tv_sec) +
          std::chrono::nanoseconds(status.st_ctim.tv_nsec)));
}

// Requests answered through response files of their own, on a wall clock the test sets.
class TResponseFileTest : public THandlerFixture {
 protected:
  TResponseFileTest() { fContext.ResponseFiles = &fFiles; }

  std::chrono::system_clock::time_point fNow = std::chrono::system_clock::now();
  TResponseFiles fFiles{[this] { return fNow; }};
};

// An entry under a reply's name, what it answers, and what the log says.
struct TEntryCase {
  enum class TOutcome { Composed, Stored, Refused };
  const char* Name;
  std::function<void(const fs::path& entry, const fs::path& outside)> Make;
  TOutcome Outcome;
  std::string LogLine = {};  // the one log line, or none when empty
};

void PrintTo(const TEntryCase& c, std::ostream* out) {
  *out << c.Name;
}

class TEntryKindTest : public TResponseFileTest,
                       public ::testing::WithParamInterface<TEntryCase> {};

// Binds a Unix socket at path and closes it: the name stays, as a socket entry.
void BindSocket(const fs::path& path) {
  TFileHandle socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string native = path.native();
  ASSERT_LT(native.size(), sizeof(address.sun_path)) << native;
  native.copy(address.sun_path, sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
}

TEST_P(TEntryKindTest, OnlyFilesAnswerAndOnlyUpTo16MiB) {
  const TEntryCase& c = GetParam();
  const fs::path entry = fProgram / "Bill.Result.xml";
  c.Make(entry, fFolder.Path() / "outside.xml");
  // Bounded: an open that waits for a FIFO's writer is released by one.
  auto reply = std::async(std::launch::async, [this] { return Handle(kBill); });
  if (reply.wait_for(20s) != std::future_status::ready) {
    TFileHandle writer(::open(entry.c_str(), O_WRONLY | O_NONBLOCK));
    FAIL() << "the request waited on the entry";
  }
  const std::string text = reply.get();
  const std::vector<std::string> log =
      c.LogLine.empty() ? std::vector<std::string>{} : std::vector{c.LogLine};
  EXPECT_EQ(Log(), log);
  switch (c.Outcome) {
    case TEntryCase::TOutcome::Stored:
      EXPECT_EQ(text, StoredReply("outside"));
      return;
    case TEntryCase::TOutcome::Composed:
      EXPECT_EQ(ParseReply(text).Fields, std::vector<std::string>{"result=0"});
      break;
    case TEntryCase::TOutcome::Refused:
      EXPECT_EQ(ParseReply(text).Fields, kFailure);
      break;
  }
  EXPECT_EQ(ParseReply(text).UserData, "xyz");
  // Every request says it again: nothing about the entry is remembered.
  Handle(kBill);
  EXPECT_EQ(Log().size(), 2 * log.size());
}

using enum TEntryCase::TOutcome;

INSTANTIATE_TEST_SUITE_P(
    Entries, TEntryKindTest,
    ::testing::Values(
        TEntryCase{.Name = "FIFO",
                   .Make = [](const fs::path& entry,
                              const fs::path&) { ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); },
                   .Outcome = Composed,
                   .LogLine = "\"Bill.Result.xml\" is a FIFO, not a file: passed over"},
        TEntryCase{.Name = "LinkToDevZero",
                   .Make = [](const fs::path& entry,
                              const fs::path&) { fs::create_symlink("/dev/zero", entry); },
                   .Outcome = Composed,
                   .LogLine = "\"Bill.Result.xml\" is a device, not a file: passed over"},
        TEntryCase{
            .Name = "Folder",
            .Make = [](const fs::path& entry, const fs::path&) { fs::create_directory(entry); },
            .Outcome = Composed,
            .LogLine = "\"Bill.Result.xml\" is a folder, not a file: passed over"},
        TEntryCase{.Name = "Socket",
                   .Make = [](const fs::path& entry, const fs::path&) { BindSocket(entry); },
                   .Outcome = Composed,
                   .LogLine = "\"Bill.Result.xml\" is a socket, not a file: passed over"},
        TEntryCase{.Name = "OneByteOver16MiB",
                   .Make =
                       [](const fs::path& entry, const fs::path&) {
                         std::ofstream(entry, std::ios::binary) << StoredReply("big");
                         fs::resize_file(entry, kMaxResponseFileSize + 1);
                       },
                   .Outcome = Refused,
                   .LogLine = "File \"Bill.Result.xml\" is larger than 16 MiB (16777217 bytes)"},
        TEntryCase{.Name = "LinkToARegularFile",
                   .Make =
                       [](const fs::path& entry, const fs::path& outside) {
                         std::ofstream(outside, std::ios::binary) << StoredReply("outside");
                         fs::create_symlink(outside, entry);
                       },
                   .Outcome = Stored}),
    [](const ::testing::TestParamInfo<TEntryCase>& info) { return info.param.Name; });

// Passed over in the program folder, the name is looked for in the next folder.
TEST_F(TResponseFileTest, AFolderPassedOverLetsTheNextFolderAnswer) {
  fs::create_directory(fProgram / "Bill.Result.xml");
  const fs::path more = fFolder.Path() / "more";
  fContext.MoreResponseFolders = {more};
  WriteFileAt(more / "Bill.Result.xml", StoredReply("more"));
  EXPECT_EQ(Handle(kBill), StoredReply("more"));
  EXPECT_EQ(Log(),
            std::vector<std::string>{"\"Bill.Result.xml\" is a folder, not a file: passed over"});
}

TEST_F(TResponseFileTest, AFileAnswerOnlyMessageWithoutAFileGetsNoReply) {
  ASSERT_EQ(::mkfifo((fProgram / "CardInfo02.Result.xml").c_str(), 0600), 0);
  EXPECT_THROW(LoadFromFileUTF8(fProgram, "CardInfo02.Result.xml"), EProtocolError);
  EXPECT_THROW(fFiles.Load(fProgram, "CardInfo02.Result.xml"), EProtocolError);
  // The response-file lookup passes the FIFO over; the file-only branch finds no file.
  EXPECT_EQ(ErrorMessageOf<EProtocolError>([&] { Handle(kCardInfo02); }),
            "Cannot open file \"CardInfo02.Result.xml\"");
  EXPECT_EQ(Log(), std::vector<std::string>{
                       "\"CardInfo02.Result.xml\" is a FIFO, not a file: passed over"});
}

// A response file is read as UTF-8 the way a request is: a byte that is not UTF-8
// becomes U+FFFD and the reply goes out.
TEST_F(TResponseFileTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  std::string latin1 = StoredReply("caf\xE9");
  WriteFile("Bill.Result.xml", "\xEF\xBB\xBF" + latin1);
  EXPECT_EQ(Handle(kBill), StoredReply("caf\xEF\xBF\xBD"));
  EXPECT_EQ(LoadFromFileUTF8(fProgram, "Bill.Result.xml"), StoredReply("caf\xEF\xBF\xBD"));
  EXPECT_TRUE(Log().empty());
}

TEST_F(TResponseFileTest, AFileOfExactly16MiBIsRead) {
  std::string body = StoredReply("large");
  body.insert(body.find("</package>"), kMaxResponseFileSize - body.size(), ' ');
  ASSERT_EQ(body.size(), kMaxResponseFileSize);
  WriteFile("Bill.Result.xml", body);
  EXPECT_EQ(Handle(kBill), body);
}

// Two versions of a reply with the same size whose files also share their
// modification time: only the change time and the moment of the change tell them apart.
TEST_F(TResponseFileTest, SameSizeRewritesAreSeenByTheNextRequest) {
  TResponseFiles files;  // on the real clock
  fContext.ResponseFiles = &files;
  const fs::path file = fProgram / "Bill.Result.xml";
  const timespec modified = {1'700'000'000, 123'456'789};
  for (int round = 0; round < 50; ++round) {
    const std::string text = StoredReply("v" + std::to_string(round % 10));
    WriteFile("Bill.Result.xml", text);  // in place: the inode stays
    SetModified(file, modified);
    ASSERT_EQ(Handle(kBill), text) << round;
  }
}

TEST_F(TResponseFileTest, ReplacementByRenameIsSeenByTheNextRequest) {
  TResponseFiles files;
  fContext.ResponseFiles = &files;
  const fs::path file = fProgram / "Bill.Result.xml";
  const timespec modified = {1'700'000'000, 0};
  for (int round = 0; round < 50; ++round) {
    const std::string text = StoredReply("v" + std::to_string(round % 10));
    WriteFile("next.tmp", text);
    SetModified(fProgram / "next.tmp", modified);
    fs::rename(fProgram / "next.tmp", file);
    ASSERT_EQ(Handle(kBill), text) << round;
  }
}

TEST_F(TResponseFileTest, AnUnchangedFileIsReadAndCheckedOncePerChange) {
  WriteFile("Bill.Result.xml", StoredReply("one"));
  fNow = ChangeTimeOf(fProgram / "Bill.Result.xml") + 1s;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Handle(kBill), StoredReply("one"));
  EXPECT_EQ(fFiles.CountValidatingLoads(), 1u);

  WriteFile("Bill.Result.xml", StoredReply("second"));
  fNow = ChangeTimeOf(fProgram / "Bill.Result.xml") + 1s;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Handle(kBill), StoredReply("second"));
  EXPECT_EQ(fFiles.CountValidatingLoads(), 2u);

  // A malformed file is checked once too, and refuses every request.
  WriteFile("Bill.Result.xml", "<package>");
  fNow = ChangeTimeOf(fProgram / "Bill.Result.xml") + 1s;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(HandleParsed(kBill).Fields, kFailure);
  EXPECT_EQ(fFiles.CountValidatingLoads(), 3u);

  fs::remove(fProgram / "Bill.Result.xml");
  EXPECT_EQ(HandleParsed(kBill).Fields, std::vector<std::string>{"result=0"});
  WriteFile("Bill.Result.xml", StoredReply("back"));
  EXPECT_EQ(Handle(kBill), StoredReply("back"));
  EXPECT_EQ(fFiles.CountValidatingLoads(), 4u);
}

// Within the file clock's granularity a further change may keep every file time, so
// a file changed moments ago is read again on every request.
TEST_F(TResponseFileTest, AFileChangedMomentsAgoIsReadOnEveryRequest) {
  const fs::path file = fProgram / "Bill.Result.xml";
  WriteFile("Bill.Result.xml", StoredReply("a"));
  fNow = ChangeTimeOf(file) + 10ms;
  EXPECT_EQ(Handle(kBill), StoredReply("a"));
  EXPECT_EQ(Handle(kBill), StoredReply("a"));
  EXPECT_EQ(fFiles.CountValidatingLoads(), 2u);

  // A file time in the future (a clock set back) is never trusted either.
  fNow = ChangeTimeOf(file) - 1h;
  EXPECT_EQ(Handle(kBill), StoredReply("a"));
  EXPECT_EQ(fFiles.CountValidatingLoads(), 3u);

  fNow = ChangeTimeOf(file) + 1s;
  EXPECT_EQ(Handle(kBill), StoredReply("a"));
  EXPECT_EQ(Handle(kBill), StoredReply("a"));
  EXPECT_EQ(fFiles.CountValidatingLoads(), 4u);
}

// Once a file has settled, its identity alone tells a change: a same-size rewrite
// that keeps the modification time still moves the change time, and a replacement
// brings another inode.
TEST_F(TResponseFileTest, ASettledFileIsKeptUntilItsIdentityChanges) {
  const fs::path file = fProgram / "Bill.Result.xml";
  const timespec modified = {1'700'000'000, 5};
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> changes = {
      {"in place", [&](const std::string& text) { WriteFile("Bill.Result.xml", text); }},
      {"by rename",
       [&](const std::string& text) {
         WriteFile("next.tmp", text);
         SetModified(fProgram / "next.tmp", modified);
         fs::rename(fProgram / "next.tmp", file);
       }},
  };
  WriteFile("Bill.Result.xml", StoredReply("v0"));
  SetModified(file, modified);
  int version = 0;
  for (const auto& [how, change] : changes) {
    fNow = ChangeTimeOf(file) + 1s;
    const std::uint64_t loads = fFiles.CountValidatingLoads();
    EXPECT_EQ(Handle(kBill), StoredReply("v" + std::to_string(version)));
    EXPECT_EQ(Handle(kBill), StoredReply("v" + std::to_string(version)));
    EXPECT_LE(fFiles.CountValidatingLoads(), loads + 1) << how;

    const std::string text = StoredReply("v" + std::to_string(++version));
    const auto before = ChangeTimeOf(file);
    // The file clock ticks in steps of a few ms: change until the change time moves.
    for (int tries = 0; tries < 100000 && ChangeTimeOf(file) == before; ++tries) {
      change(text);
      SetModified(file, modified);
    }
    ASSERT_NE(ChangeTimeOf(file), before) << how;
    ASSERT_EQ(StatusOf(file).st_mtim.tv_nsec, 5) << how;
    fNow = ChangeTimeOf(file) + 1s;
    EXPECT_EQ(Handle(kBill), text) << how;
  }
}

// Connections share the kept texts: while the file is replaced again and again, each
// reply is one whole version, and the request after the last replacement gets the last.
TEST_F(TResponseFileTest, ConcurrentRequestsWhileTheFileIsReplacedGetWholeVersions) {
  TResponseFiles files;  // on the real clock
  fContext.ResponseFiles = &files;
  const fs::path file = fProgram / "Bill.Result.xml";
  std::set<std::string> versions;
  for (int v = 0; v < 40; ++v) versions.insert(StoredReply("version " + std::to_string(v)));
  WriteFile("Bill.Result.xml", *versions.begin());

  std::atomic<bool> done{false};
  std::vector<std::future<int>> readers;
  for (int r = 0; r < 4; ++r)
    readers.push_back(std::async(std::launch::async, [&] {
      int strange = 0;
      for (int i = 0; i < 2000 && !done; ++i)
        if (!versions.contains(Handle(kBill))) ++strange;
      return strange;
    }));
  for (const std::string& text : versions) {
    WriteFile("next.tmp", text);
    fs::rename(fProgram / "next.tmp", file);
  }
  done = true;
  for (auto& reader : readers) {
    ASSERT_EQ(reader.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(reader.get(), 0);
  }
  EXPECT_EQ(Handle(kBill), *versions.rbegin());
}

// A missing reply file costs one failed look-up and leaves nothing kept behind.
TEST_F(TResponseFileTest, MissingFilesAreLookedUpEveryTime) {
  EXPECT_EQ(fFiles.LoadIfPresent(fProgram, "Foo.Result.xml"), std::nullopt);
  EXPECT_THROW(fFiles.Load(fProgram, "Foo.Result.xml"), EProtocolError);
  WriteFile("Foo.Result.xml", StoredReply("foo"));
  EXPECT_EQ(fFiles.LoadIfPresent(fProgram, "Foo.Result.xml"), StoredReply("foo"));
  EXPECT_EQ(fFiles.CountValidatingLoads(), 1u);
}

// A reply that appears where requests found none, in one of the ways an operator
// or a script makes one appear, is answered by the very next request; until then
// the missing names cost no lookups.
struct TAppearingCase {
  const char* Name;
  std::function<void(const fs::path& base, const std::string& text)> Make;
};

class TAppearingReplyTest : public TResponseFileTest,
                            public ::testing::WithParamInterface<TAppearingCase> {};

TEST_P(TAppearingReplyTest, IsAnsweredByTheNextRequest) {
  TResponseFiles files;  // on the real clock
  fContext.ResponseFiles = &files;
  const fs::path base = fProgram / "shared";
  // Neither the more folder nor the folder holding it exist yet.
  fContext.MoreResponseFolders = {base / "more" / "replies"};
  const std::string composed = Handle(kBill);
  ASSERT_EQ(ParseReply(composed).Fields[0], "result=0");
  const std::uint64_t lookups = files.CountLookups();
  EXPECT_EQ(Handle(kBill), composed);
  EXPECT_EQ(files.CountLookups(), lookups) << "a missing name was looked up again";

  const std::string stored = StoredReply("appeared");
  GetParam().Make(base, stored);
  EXPECT_EQ(Handle(kBill), stored);
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, TAppearingReplyTest,
    ::testing::Values(TAppearingCase{"WrittenIntoTheProgramFolder",
                                     [](const fs::path& base, const std::string& text) {
                                       WriteText(base.parent_path() / "Bill.Result.xml", text);
                                     }},
                      TAppearingCase{"RenamedIntoTheProgramFolder",
                                     [](const fs::path& base, const std::string& text) {
                                       WriteText(base.parent_path() / "Bill.tmp", text);
                                       fs::rename(base.parent_path() / "Bill.tmp",
                                                  base.parent_path() / "Bill.Result.xml");
                                     }},
                      TAppearingCase{"MoreFolderCreatedWithTheFile",
                                     [](const fs::path& base, const std::string& text) {
                                       fs::create_directories(base / "more" / "replies");
                                       WriteText(base / "more" / "replies" / "Bill.Result.xml",
                                                 text);
                                     }},
                      TAppearingCase{"FolderAboveRenamedIntoPlace",
                                     [](const fs::path& base, const std::string& text) {
                                       fs::create_directories(base / "staging" / "replies");
                                       WriteText(base / "staging" / "replies" / "Bill.Result.xml",
                                                 text);
                                       fs::create_directories(base);
                                       fs::rename(base / "staging", base / "more");
                                     }},
                      TAppearingCase{"FolderAboveBecomesALink",
                                     [](const fs::path& base, const std::string& text) {
                                       const fs::path real = base.parent_path() / "real";
                                       fs::create_directories(real / "replies");
                                       WriteText(real / "replies" / "Bill.Result.xml", text);
                                       fs::create_directories(base);
                                       fs::create_directory_symlink(real, base / "more");
                                     }}),
    [](const ::testing::TestParamInfo<TAppearingCase>& info) { return info.param.Name; });

// A folder that comes into being empty is watched from then on for its own files.
TEST_F(TResponseFileTest, AFolderThatAppearsEmptyIsWatchedForItsFiles) {
  TResponseFiles files;
  fContext.ResponseFiles = &files;
  const fs::path more = fProgram / "later" / "replies";
  fContext.MoreResponseFolders = {more};
  const std::string composed = Handle(kBill);
  fs::create_directories(more);
  EXPECT_EQ(Handle(kBill), composed);
  const std::uint64_t lookups = files.CountLookups();
  EXPECT_EQ(Handle(kBill), composed);
  EXPECT_EQ(files.CountLookups(), lookups);
  const std::string stored = StoredReply("later");
  WriteText(more / "Bill.Result.xml", stored);
  EXPECT_EQ(Handle(kBill), stored);
}

// The same while other requests run: the change is learnt by whichever request
// comes first after it, and no request after the change misses it.
TEST_F(TResponseFileTest, ConcurrentRequestsAllSeeAReplyOnceItExists) {
  TResponseFiles files;
  fContext.ResponseFiles = &files;
  const std::string composed = Handle(kBill);
  const std::string stored = StoredReply("concurrent");
  std::atomic<bool> written{false};
  std::atomic<int> missed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      TServerContext context = fContext;
      for (int i = 0; i < 300; ++i) {
        const bool after = written.load();
        const std::string reply = HandleRequest(kBill, context);
        if (after && reply != stored) ++missed;
      }
    });
  }
  std::this_thread::sleep_for(5ms);
  WriteFile("Bill.tmp", stored);
  fs::rename(fProgram / "Bill.tmp", fProgram / "Bill.Result.xml");
  written.store(true);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(missed.load(), 0);
  EXPECT_EQ(Handle(kBill), stored);
  EXPECT_NE(composed, stored);
}

TEST_F(THandlerFixture, LoadFromFileUtf8DropsOnlyALeadingByteOrderMark) {
  WriteFile("a.xml", "\xEF\xBB\xBF<a>\xEF\xBB\xBF</a>");
  EXPECT_EQ(LoadFromFileUTF8(fProgram, "a.xml"), "<a>\xEF\xBB\xBF</a>");
  EXPECT_THROW(LoadFromFileUTF8(fProgram, "missing.xml"), EProtocolError);
  EXPECT_THROW(LoadFromFileUTF8(fProgram, "../a.xml"), EProtocolError);
}

TEST_F(THandlerFixture, LoadResponseFileRefusesWhatIsNotADocument) {
  WriteFile("empty.xml", "");
  WriteFile("blank.xml", "\xEF\xBB\xBF \r\n");
  WriteFile("declaration.xml", "<?xml version=\"1.0\"?>");
  WriteFile("open.xml", "<package>");
  for (std::string name : {"empty.xml", "blank.xml", "declaration.xml", "open.xml"})
    EXPECT_THROW(LoadResponseFile(fProgram, name), EProtocolError) << name;
}

TEST_F(THandlerFixture, ResponseFilesOfEveryLengthAreReadWhole) {
  // Lengths around the read sizes, where a read that stops early would cut the reply.
  for (std::size_t length : {0u, 1u, 4095u, 4096u, 4097u, 12287u, 12288u, 100000u}) {
    std::string body = "<package>" + std::string(length, 'x') + "</package>";
    WriteFile("Probe.Result.xml", body);
    EXPECT_EQ(LoadResponseFileIfPresent(fProgram, "Probe.Result.xml"), body) << length;
  }
  EXPECT_EQ(LoadResponseFileIfPresent(fProgram, "Absent.Result.xml"), std::nullopt);
  EXPECT_EQ(LoadResponseFileIfPresent(fProgram, "../Probe.Result.xml"), std::nullopt);
}

// Every response file that ships with the server is a Result reply that the
// server's own reader takes, UTF-8 without a byte-order mark.
TEST(ShippedResponseFiles, AreResultReplies) {
  const fs::path folder = KIT_RESPONSES_DIR;
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    names.insert(name);
    std::string text = LoadResponseFile(folder, name);
    EXPECT_FALSE(fs::file_size(entry.path()) != text.size()) << name << " starts with a BOM";
    TParsedReply reply = ParseReply(text);
    EXPECT_EQ(reply.Name, "Result") << name;
    EXPECT_EQ(reply.Version, "1.0") << name;
    ASSERT_FALSE(reply.Fields.empty()) << name;
    EXPECT_EQ(reply.Fields.front().rfind("result=", 0), 0u) << name;
    EXPECT_FALSE(reply.UserData) << name;
  }
  const std::set<std::string> expected = {"CardInfo02.Result.xml",
                                          "LockerInfo.Result.xml",
                                          "LockersInfo.Result.xml",
                                          "ExternalDeliveryInfo.Result.xml",
                                          "Occupation.Result.xml",
                                          "MemberExport.Result.xml",
                                          "MemberImport.Result.xml",
                                          "LockerORBLANInfo.Result.xml",
                                          "CardInfo01.ver11.Result.xml",
                                          "ExternalPaymentEFTPOS.Result.OK.xml",
                                          "ExternalPaymentEFTPOS.Result.Canceled.xml",
                                          "ExternalPaymentEFTPOSCancel.Result.xml",
                                          "ExternalPaymentEFTPOSInfo.Result.0.xml",
                                          "ExternalPaymentEFTPOSSettlement2.Result.xml"};
  EXPECT_EQ(names, expected);
}

// The shipped files answer the file-only messages and the payment messages.
TEST_F(THandlerFixture, ShippedFilesAnswerTheirMessages) {
  for (const auto& entry : fs::directory_iterator(KIT_RESPONSES_DIR))
    fs::copy_file(entry.path(), fProgram / entry.path().filename());
  SetText("Edit20", "0");
  const std::string card = "<card>0009000000000000004D0000000034CB3EFE</card>";
  const std::vector<std::pair<std::string, std::string>> requests = {
      {MakeRequest("CardInfo02", card), "CardInfo02.Result.xml"},
      {MakeRequest("Occupation", std::nullopt), "Occupation.Result.xml"},
      {MakeRequest("CardInfo01", card, "xyz", "1.3"), "CardInfo01.ver11.Result.xml"},
      {MakeRequest("ExternalPaymentEFTPOS", ""), "ExternalPaymentEFTPOS.Result.OK.xml"},
      {MakeRequest("ExternalPaymentEFTPOSInfo", ""), "ExternalPaymentEFTPOSInfo.Result.0.xml"},
  };
  for (const auto& [request, file] : requests)
    EXPECT_EQ(Handle(request), LoadFromFileUTF8(fProgram, file)) << file;
  EXPECT_EQ(HandleParsed(MakeRequest("CardInfo01", card)).Fields.size(), 13u);
}

}  // namespace
