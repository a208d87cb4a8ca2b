/*
 * Tests the pieces of the interface-serve program and then the running program itself.
 * ApplyValuesText reads a values file into the server tab's controls. TServeLog writes text lines
 * or JSON lines to a file on its own thread, and JsonString escapes strings for it. TRulesFile
 * reports reloads of a rules file. TServeControl starts the real program as a child process in a
 * temporary folder, reads its ports, and drives its control port over HTTP. kMoment, a fixed
 * clock, makes every log stamp predictable, and TLogFile captures the log's output.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ClientPeers.h"
#include "ServeLog.h"
#include "ServeValues.h"
#include "ServerTabs.h"
#include "TempDir.h"
#include "TestCertificate.h"
#include "TextPattern.h"
#include "WaitUntil.h"

namespace {

// A case either names a Control with its expected text or checked state, or gives ExpectError as
// the start of the expected message. An empty ExpectError means the text must apply without an
// error.
struct TValuesCase {
  const char* Name;
  std::string Text;
  std::string Control{};
  std::string ExpectText{};
  bool ExpectChecked = false;
  std::string ExpectError{};
};

TEST(ServeValues, Form1LinesSetTabFieldsByName) {
  const std::vector<TValuesCase> cases = {
      {.Name = "edit field",
       .Text = "[Form1]\nEdit20=500\n",
       .Control = "Edit20",
       .ExpectText = "500"},
      {.Name = "trimmed, CR LF, comments",
       .Text = "; c\r\n[ form1 ]\r\n  Edit9 =  42  \r\n# c\r\n",
       .Control = "Edit9",
       .ExpectText = "42"},
      {.Name = "empty value", .Text = "[Form1]\nEdit15=\n", .Control = "Edit15", .ExpectText = ""},
      {.Name = "other sections skipped",
       .Text = "[Other]\nEdit99=1\n[Form1]\nEdit19=-5\n",
       .Control = "Edit19",
       .ExpectText = "-5"},
      {.Name = "byte-order mark",
       .Text = "\xEF\xBB\xBF[Form1]\nEdit21=2\n",
       .Control = "Edit21",
       .ExpectText = "2"},
      {.Name = "check box",
       .Text = "[Form1]\nCheckBox1=yes\n",
       .Control = "CheckBox1",
       .ExpectChecked = true},
      {.Name = "check box cleared",
       .Text = "[Form1]\nCheckBox2=0\n",
       .Control = "CheckBox2",
       .ExpectChecked = false},
      {.Name = "radio button clears its group",
       .Text = "[Form1]\nRadioButton3=1\n",
       .Control = "RadioButton1",
       .ExpectChecked = false},
      {.Name = "unknown name",
       .Text = "[Form1]\nEdit20=1\n\nEdit99=2\n",
       .Control = "",
       .ExpectError = "v.ini:4: No control named Edit99"},
      {.Name = "no equals sign",
       .Text = "[Form1]\nEdit20\n",
       .Control = "",
       .ExpectError = "v.ini:2: expected"},
      {.Name = "bad switch",
       .Text = "[Form1]\nCheckBox1=maybe\n",
       .Control = "",
       .ExpectError = "v.ini:2: CheckBox1 takes 1 or 0"},
      {.Name = "radio cannot be cleared",
       .Text = "[Form1]\nRadioButton1=0\n",
       .Control = "",
       .ExpectError = "v.ini:2: RadioButton1 is a radio button"},
      {.Name = "control character",
       .Text = "[Form1]\nEdit15=1\x02"
               "0\n",
       .Control = "",
       .ExpectError = "v.ini:2: Edit15 holds a character (U+0002)"},
      {.Name = "broken section",
       .Text = "[Form1\nEdit20=1\n",
       .Control = "",
       .ExpectError = "v.ini:1:"},
      {.Name = "no Form1 section",
       .Text = "[Form2]\nEdit20=1\n",
       .Control = "",
       .ExpectError = "v.ini: no [Form1] section"},
      {.Name = "empty file", .Text = "", .Control = "", .ExpectError = "v.ini: no [Form1] section"},
      {.Name = "duration no integer",
       .Text = "[Form1]\nEdit20=abc\n",
       .Control = "",
       .ExpectError = "v.ini:2: Edit20 (\"Duration:\") takes whole milliseconds from 0 to "
                      "2147483647, not \"abc\""},
      {.Name = "duration below zero",
       .Text = "[Form1]\nEdit20=-5\n",
       .Control = "",
       .ExpectError = "v.ini:2: Edit20 (\"Duration:\") takes whole milliseconds from 0 to "
                      "2147483647, not \"-5\""},
      {.Name = "duration of none",
       .Text = "[Form1]\nEdit20=0\n",
       .Control = "Edit20",
       .ExpectText = "0"},
      {.Name = "result code below zero",
       .Text = "[Form1]\nEdit19=-5\n",
       .Control = "Edit19",
       .ExpectText = "-5"},
      {.Name = "result code no integer",
       .Text = "[Form1]\n\nEdit19=1.5\n",
       .Control = "",
       .ExpectError = "v.ini:3: Edit19"},
  };
  for (const TValuesCase& test : cases) {
    try {
      const TControlValues values = ApplyValuesText(ServerTabDesign(), test.Text, "v.ini");
      EXPECT_TRUE(test.ExpectError.empty()) << test.Name;
      // Edits are compared by their text and other controls by their checked state. RadioButton1
      // is not a text control, so after RadioButton3=1 it must read unchecked.
      if (values.Texts.contains(test.Control)) {
        EXPECT_EQ(values.Text(test.Control), test.ExpectText) << test.Name;
      } else {
        EXPECT_EQ(values.Checked(test.Control), test.ExpectChecked) << test.Name;
      }
      // Everything else keeps its start value.
      EXPECT_EQ(values.Texts.size(), ServerTabDefaults().Texts.size()) << test.Name;
      // No case sets Edit17, so it shows that lines only touch the controls they name.
      if (test.Control != "Edit17") {
        EXPECT_EQ(values.Text("Edit17"), ServerTabDefaults().Text("Edit17"));
      }
    } catch (const EValuesFileError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(test.ExpectError, 0), 0u)
          << test.Name << ": " << error.what();
      // An empty prefix matches any message, so this check is what fails a case that was meant to
      // succeed but threw.
      EXPECT_FALSE(test.ExpectError.empty()) << test.Name << ": " << error.what();
    }
  }
}

// Setting RadioButton4 clears the five other buttons, so all six belong to one group.
TEST(ServeValues, RadioButtonCheckedByFileIsTheOnlyOneOfItsGroup) {
  const TControlValues values =
      ApplyValuesText(ServerTabDesign(), "[Form1]\nRadioButton4=1\n", "v.ini");
  for (const char* name :
       {"RadioButton1", "RadioButton2", "RadioButton3", "RadioButton5", "RadioButton6"})
    EXPECT_FALSE(values.Checked(name)) << name;
  EXPECT_TRUE(values.Checked("RadioButton4"));
}

// A file that cannot be read throws the same error type as a malformed one.
TEST(ServeValues, MissingFileIsAnError) {
  EXPECT_THROW(ApplyValuesFile(ServerTabDesign(), "/nonexistent/values.ini"), EValuesFileError);
}

// The log written to a temporary file, read back whole.
class TLogFile {
 public:
  // The log writes through this FILE*, and the file is removed once it is closed.
  TLogFile() : fFile(std::tmpfile()) {}
  ~TLogFile() { std::fclose(fFile); }
  std::FILE* File() { return fFile; }
  // Rewinding first makes the read cover the whole file wherever the log left the position. Call
  // this only after the log is gone, so that all of its output has been written.
  std::string Text() {
    std::string text;
    std::rewind(fFile);
    for (int ch; (ch = std::fgetc(fFile)) != EOF;) text += static_cast<char>(ch);
    return text;
  }
  // What a reader that opens the file sees now, while the log still writes to it.
  std::string TextSoFar() const {
    // Reopening the file through /proc/self/fd gives the reader its own position, so fFile's
    // position stays put. The reader sees only bytes already written to the file, not those still
    // held in stdio buffers.
    std::ifstream in("/proc/self/fd/" + std::to_string(fileno(fFile)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  // Owned by this object and closed in the destructor.
  std::FILE* fFile;
};

// 2026-12-15T10:00:00.123Z
const auto kMoment =
    std::chrono::system_clock::time_point(std::chrono::milliseconds(1797328800123LL));

// Each CR LF, lone CR or LF ends a line, and a trailing break adds no empty line. For example,
// "a\r\nb\rc\nd\n" becomes four stamped lines. An empty message still writes one stamped line. The
// Connect event writes nothing in Text format. The inner scope destroys the log before the file is
// read, so all its output is on disk.
TEST(ServeLog, TextLinesCarryTheirTimeAndBreakAsInThePane) {
  EXPECT_EQ(FormatIsoTime(kMoment), "2026-12-15T10:00:00.123Z");
  TLogFile file;
  {
    // The third argument is the clock. Returning kMoment every time makes every stamp the same.
    TServeLog log(file.File(), TServeLog::TFormat::Text, [] { return kMoment; });
    log.AddLogLine("127.0.0.1 Connect");
    log.AddLogLine("a\r\nb\rc\nd\n");
    log.AddLogLine("");
    log.AddEvent("tcp", 6771, {.Kind = TServerEventKind::Connect, .Peer = "127.0.0.1"});
  }
  const std::string t = "2026-12-15T10:00:00.123Z ";
  EXPECT_EQ(file.Text(),
            t + "127.0.0.1 Connect\n" + t + "a\n" + t + "b\n" + t + "c\n" + t + "d\n" + t + "\n");
}

// Lines go to the file on the log's own thread; each carries the time it was logged
// at, and they come within the flush interval without waiting for the end.
TEST(ServeLog, TextLinesAreWrittenInOrderWithTheTimeTheyWereLoggedAt) {
  TLogFile file;
  // Each call of the clock moves one second further, which shows when the clock is read.
  std::atomic<int> tick{0};
  TServeLog log(file.File(), TServeLog::TFormat::Text,
                [&tick] { return kMoment + std::chrono::seconds(tick++); });
  log.AddLogLine("first");
  // "first" is stamped +0 s and both halves of this message +1 s. The clock is read once per
  // AddLogLine, and the lines split from one message share that stamp.
  log.AddLogLine("second\r\nthird");
  const std::string expected = "2026-12-15T10:00:00.123Z first\n"
                               "2026-12-15T10:00:01.123Z second\n"
                               "2026-12-15T10:00:01.123Z third\n";
  // The log stays alive through the checks, so the text can reach the file only through periodic
  // flushes. The loop polls once per flush interval for up to 5 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (file.TextSoFar() != expected && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(TServeLog::kFlushInterval);
  EXPECT_EQ(file.TextSoFar(), expected);
}

// Texts over 1 MiB keep their start and the window's note, in both formats, unless
// the log is asked for them whole.
TEST(ServeLog, LongTextsAreShortenedAsInTheWindowUnlessWantedWhole) {
  // 2^20 bytes of 'x' followed by 4 more. The shortened cases keep exactly the 2^20 and replace
  // the 4 with the note.
  const std::string big = std::string(std::size_t{1} << 20, 'x') + "tail";
  // The note's count is the number of characters dropped, here the four of "tail".
  const std::string note = "\xE2\x80\xA6 [4 characters left out]";
  // Expected is what the log must hold of big: the first 2^20 bytes plus the note, or big
  // unchanged when TextBytes is SIZE_MAX.
  struct TCase {
    const char* Name;
    TServeLog::TFormat Format;
    std::size_t TextBytes;
    std::string Expected;  // what the log holds of big
  };
  const std::vector<TCase> cases = {
      {.Name = "text, shortened",
       .Format = TServeLog::TFormat::Text,
       .TextBytes = TServeLog::kShortenedTextBytes,
       .Expected = std::string(std::size_t{1} << 20, 'x') + note},
      {.Name = "text, whole", .Format = TServeLog::TFormat::Text, .TextBytes = SIZE_MAX, .Expected = big},
      {.Name = "JSON, shortened",
       .Format = TServeLog::TFormat::JsonLines,
       .TextBytes = TServeLog::kShortenedTextBytes,
       .Expected = std::string(std::size_t{1} << 20, 'x') + note},
      {.Name = "JSON, whole", .Format = TServeLog::TFormat::JsonLines, .TextBytes = SIZE_MAX, .Expected = big},
  };
  for (const TCase& c : cases) {
    TLogFile file;
    {
      TServeLog log(file.File(), c.Format, [] { return kMoment; }, c.TextBytes);
      log.AddLogLine(big);
      // The Text format writes only the log line and JSON lines write only the event. Each format
      // therefore holds big exactly once, through a different call.
      log.AddEvent("tcp", 6771, {.Kind = TServerEventKind::Exchange, .Request = big, .Reply = "r"});
    }
    const std::string text = file.Text();
    if (c.Format == TServeLog::TFormat::Text) {
      EXPECT_EQ(text, "2026-12-15T10:00:00.123Z " + c.Expected + "\n") << c.Name;
    } else {
      EXPECT_NE(text.find(",\"request\":\"" + c.Expected + "\","), std::string::npos) << c.Name;
      // The rest of the line must stay under 400 bytes. This rules out a second copy of big
      // alongside the expected request.
      EXPECT_LT(text.size(), c.Expected.size() + 400) << c.Name;
    }
  }
}

// Each event becomes one object whose keys run in a fixed order: time, connection, listener, port
// and event first, then the keys of that kind of event, with peer last. Plain log lines are not
// written at all.
TEST(ServeLog, JsonLinesDescribeEachEvent) {
  TLogFile file;
  TServeLog log(file.File(), TServeLog::TFormat::JsonLines, [] { return kMoment; });
  log.AddLogLine("not in the JSON log");
  log.AddEvent("tcp", 6771, {.Kind = TServerEventKind::Connect, .ConnectionId = 7, .Peer = "::1"});
  // The event gives no Peer, yet the line shows "::1", which was taken from connection 7's
  // connect. From RequestBytes: the 2 bytes before STX are dropped, and the 55-byte frame is the
  // 53-character text plus STX and ETX. That gives BytesIn 2 + 55 = 57. message_name comes from
  // the request's header name and result from the reply.
  log.AddEvent("tcp", 6771,
               {.Kind = TServerEventKind::Exchange,
                .ConnectionId = 7,
                .Request = "<package><header><name>Bill</name></header></package>",
                .Reply = "<package><parameters><result>87</result></parameters></package>",
                .Duration = std::chrono::microseconds(42),
                .RequestBytes = "ab\x02<package><header><name>Bill</name></header></package>\x03",
                .Framed = true,
                .BytesIn = 57,
                .BytesOut = 66});
  log.AddEvent("http", 6781,
               {.Kind = TServerEventKind::Exception,
                .ConnectionId = 8,
                .Peer = "127.0.0.1",
                .Request = "hello <",
                .Message = "bad \"xml\"\n\x01"});
  const std::string t = "{\"time\":\"2026-12-15T10:00:00.123Z\",";
  EXPECT_EQ(file.Text(),
            t +
                "\"connection\":7,\"listener\":\"tcp\",\"port\":6771,\"event\":\"connect\","
                "\"peer\":\"::1\"}\n" +
                t +
                "\"connection\":7,\"listener\":\"tcp\",\"port\":6771,\"event\":\"exchange\","
                "\"request\":\"<package><header><name>Bill</name></header></"
                "package>\",\"message_name\":\"Bill\","
                "\"reply\":\"<package><parameters><result>87</result></parameters></package>\","
                "\"duration_us\":42,\"bytes_in\":57,\"bytes_out\":66,"
                "\"notes\":[\"2 bytes before STX dropped\",\"frame of 55 bytes, text of 53 "
                "characters\"],\"result\":87,\"peer\":\"::1\"}\n" +
                t +
                "\"connection\":8,\"listener\":\"http\",\"port\":6781,\"event\":\"exception\","
                "\"request\":\"hello <\","
                "\"message_name\":null,\"message\":\"bad "
                "\\\"xml\\\"\\n\\u0001\",\"peer\":\"127.0.0.1\"}\n");
}

// A peer's orderly close and a rule's fault are one disconnect with its reason; an
// error that ends a connection is its exception, written before the disconnect as it
// happened, so filtering on "exception" finds errors only. A connection that sent
// nothing and was closed by its peer (a probe) is left out whole.
TEST(ServeLog, TcpConnectionEndsInOneDisconnectUnlessAnErrorEndedIt) {
  TLogFile file;
  TServeLog log(file.File(), TServeLog::TFormat::JsonLines, [] { return kMoment; });
  // Connection 1's connect is never written, because it ends by the peer's close with nothing
  // sent. So a connect is held back until the connection's end is known.
  for (std::uint64_t id : {1, 2})
    log.AddEvent("tcp", 6771,
                 {.Kind = TServerEventKind::Connect, .ConnectionId = id, .Peer = "::1"});
  // Each end as the listener reports it: the reason, then the disconnect.
  auto end = [&log](std::uint64_t id, const char* message, const char* fault = nullptr) {
    TServerEvent reason{.Kind = TServerEventKind::Exception,
                        .ConnectionId = id,
                        .Peer = "::1",
                        .Message = message};
    if (fault) reason.Fault = fault;
    log.AddEvent("tcp", 6771, reason);
    log.AddEvent("tcp", 6771,
                 {.Kind = TServerEventKind::Disconnect, .ConnectionId = id, .Peer = "::1"});
  };
  // An error that is not a close keeps its exception line, with an empty request and a null
  // message_name, followed by a plain disconnect that has no reason.
  end(2, "The frame is longer than 16777216 bytes.");
  end(1, "Connection Closed Gracefully.");
  // Connection 4 has no logged connect, yet a close by its peer still writes a disconnect with
  // reason "closed by peer".
  end(4, "Connection Closed Gracefully.");
  // A rule's fault turns the exception into the disconnect's reason, "fault " plus the Fault
  // value, so these write no exception lines.
  for (const char* fault : {"close", "truncate", "reset"})
    end(3, "Connection reset by fault \"reset\" of rule \"r\".", fault);
  const std::string t = "{\"time\":\"2026-12-15T10:00:00.123Z\",";
  const std::string tcp = "\"listener\":\"tcp\",\"port\":6771,";
  EXPECT_EQ(file.Text(),
            t + "\"connection\":2," + tcp + "\"event\":\"connect\",\"peer\":\"::1\"}\n" + t +
                "\"connection\":2," + tcp +
                "\"event\":\"exception\",\"request\":\"\",\"message_name\":null,"
                "\"message\":\"The frame is longer than 16777216 bytes.\",\"peer\":\"::1\"}\n" +
                t + "\"connection\":2," + tcp + "\"event\":\"disconnect\",\"peer\":\"::1\"}\n" + t +
                "\"connection\":4," + tcp +
                "\"event\":\"disconnect\",\"peer\":\"::1\",\"reason\":\"closed by peer\"}\n" + t +
                "\"connection\":3," + tcp +
                "\"event\":\"disconnect\",\"peer\":\"::1\",\"reason\":\"fault close\"}\n" + t +
                "\"connection\":3," + tcp +
                "\"event\":\"disconnect\",\"peer\":\"::1\",\"reason\":\"fault truncate\"}\n" + t +
                "\"connection\":3," + tcp +
                "\"event\":\"disconnect\",\"peer\":\"::1\",\"reason\":\"fault reset\"}\n");
}

TEST(ServeLog, JsonExchangeNamesItsRuleOnlyWhileRulesAreInUse) {
  TLogFile file;
  TServeLog log(file.File(), TServeLog::TFormat::JsonLines, [] { return kMoment; });
  const std::string request = "<package><header><name>Bill</name></header></package>";
  const std::string reply = "<package><parameters><result>0</result></parameters></package>";
  // The rule and near_miss keys appear only when RulesInUse is set, one of them null when absent.
  // fault appears only when set. A default event writes none of them.
  for (TServerEvent event : {
           TServerEvent{.RulesInUse = true, .Rule = "declined card"},
           TServerEvent{.RulesInUse = true, .NearMiss = "nearest \"a\": when x is false"},
           TServerEvent{.RulesInUse = true, .Rule = "slow locker", .Fault = "split:3:200"},
           TServerEvent{}}) {
    event.Kind = TServerEventKind::Exchange;
    event.Request = request;
    event.Reply = reply;
    log.AddEvent("tcp", 6771, event);
  }
  std::vector<std::string> tails;
  std::istringstream lines(file.Text());
  for (std::string line; std::getline(lines, line);)
    tails.push_back(line.substr(line.find("\"result\":0") + 10));
  EXPECT_EQ(tails, (std::vector<std::string>{
                       ",\"rule\":\"declined card\",\"near_miss\":null,\"peer\":\"\"}",
                       ",\"rule\":null,\"near_miss\":\"nearest \\\"a\\\": when x is false\",\"peer\":\"\"}",
                       ",\"rule\":\"slow locker\",\"near_miss\":null,\"fault\":\"split:3:200\","
                       "\"peer\":\"\"}",
                       ",\"peer\":\"\"}"}));
}

TEST(ServeLog, JsonStringsStayValidForAnyBytes) {
  // The first input passes through unescaped.
  EXPECT_EQ(JsonString("\xC3\xA4\xF0\x9F\x98\x80"), "\"\xC3\xA4\xF0\x9F\x98\x80\"");
  EXPECT_EQ(JsonString("a\xFF"
                       "b\xC3"),
            "\"a\\ufffdb\\ufffd\"");
  // Here each of the three bytes counts as its own ill-formed part, which gives three
  // replacements.
  EXPECT_EQ(JsonString("\xED\xA0\x80"), "\"\\ufffd\\ufffd\\ufffd\"");
  // One replacement per ill-formed part, as the receivers decode: a cut-off
  // three-byte character is one, not two.
  EXPECT_EQ(JsonString("x\xE2\x82y"), "\"x\\ufffdy\"");
  // Tab and backslash are escaped and the forward slash is left as it is.
  EXPECT_EQ(JsonString("\t\\/"), "\"\\t\\\\/\"");
}

}  // namespace

namespace {

// Binary mode and truncation make the file hold exactly text, with no newline translation.
void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A reload as the JSON log's "rules" event tells it.
std::string Describe(const std::optional<TRulesFile::TReload>& reload) {
  // Error is checked before Status, so a reload that has both reads as an error. Count then keeps
  // the number of the last good rules, as in "error 1 …".
  if (!reload) return "nothing";
  if (!reload->Error.empty()) return "error " + std::to_string(reload->Count) + " " + reload->Error;
  if (!reload->Status.empty())
    return "loaded " + reload->File.filename().string() + " " + std::to_string(reload->Count);
  return "none " + reload->File.filename().string();
}

}  // namespace

// Each change of the file is told once when it is looked at, with no request in
// between; a look that finds nothing new, or the same mistake again, tells nothing.
// The looks are the ones LookWithoutTraffic makes, here one at a time.
TEST(RulesReload, EveryChangeOfTheFileIsToldOnceWithoutARequest) {
  TTempDir dir;
  const std::filesystem::path file = dir.Path() / "rules.xml";
  const std::string one = "<rules><rule name=\"a\" message=\"Bill\" result=\"5\"/></rules>\n";
  const std::string two =
      "<rules><rule name=\"a\" message=\"Bill\" result=\"5\"/>"
      "<rule name=\"b\" message=\"GetCard\" result=\"6\"/></rules>\n";
  const std::string broken = "<rules>\n<rule name=\"a\" mesage=\"Bill\"/>\n</rules>\n";
  WriteText(file, one);
  // The rules are read before OnReload is set up, so that first read fires no callback. The
  // explicit Reload afterwards supplies the first entry of told.
  std::unique_ptr<TRulesFile> rules = TRulesFile::Explicit(file);
  rules->ReadNow();
  // What interface-serve's text log gets: each reload's mistake, and a read's mistake
  // that is no reload as a request would have logged it.
  std::vector<std::string> logged;
  std::optional<TRulesFile::TReload> reloaded;
  rules->OnReload([&](const TRulesFile::TReload& reload) {
    if (!reload.Error.empty()) logged.push_back(reload.Error);
    reloaded = reload;
  });
  // Clearing reloaded first makes a look that fires no callback read as "nothing". Current's
  // callback takes the mistakes of that read.
  auto look = [&] {
    reloaded.reset();
    rules->Current([&](const std::string& text) { logged.push_back(text); });
    return Describe(reloaded);
  };

  std::vector<std::string> told;
  // An empty text deletes the file. Every edit is looked at twice to show that the second look
  // tells nothing.
  auto edit = [&](const std::string& text) {
    if (!text.empty())
      WriteText(file, text);
    else
      std::filesystem::remove(file);
    told.push_back(look());
    told.push_back(look());
  };
  told.push_back(Describe(rules->Reload()));
  edit(broken);
  // The text differs but the mistake is the same, so neither look tells anything.
  edit(broken + " ");
  edit(two);
  edit(one);
  // When the file is deleted, the reload reports an error with count 1: the last good rules stay.
  edit("");
  const std::string place = file.string() +
                            ":2:16: <rule> has no attribute mesage; use name, message, when, "
                            "listener, first, every, cycle, result, delay and fault";
  const std::string gone = file.string() +
                           ": the rules file is gone; the last good rules stay in force until it "
                           "is back";
  EXPECT_EQ(told, (std::vector<std::string>{"loaded rules.xml 1", "error 1 " + place, "nothing",
                                            "nothing", "nothing", "loaded rules.xml 2", "nothing",
                                            "loaded rules.xml 1", "nothing", "error 1 " + gone,
                                            "nothing"}));
  // The text log has each read's mistake, as a request would have logged it.
  EXPECT_EQ(logged, (std::vector<std::string>{place, place, gone}));
}

TEST(ServeLog, RulesEventTellsTheCountOrTheMistake) {
  TLogFile file;
  TServeLog log(file.File(), TServeLog::TFormat::JsonLines, [] { return kMoment; });
  // Status without Error gives "loaded" with the count.
  log.AddRulesEvent({.Status = "rules.xml: 2 rules", .File = "/r/rules.xml", .Count = 2});
  const std::string mistake = "/r/rules.xml:2:16: <rule> has no attribute mesage";
  // An Error gives "error" with the kept count and the message. With neither Status nor Error, the
  // next event gives "none" with 0 rules.
  log.AddRulesEvent({.Status = mistake, .Error = mistake, .File = "/r/rules.xml", .Count = 2});
  log.AddRulesEvent({.File = "/r/rules.xml"});
  TLogFile text;
  TServeLog textLog(text.File(), TServeLog::TFormat::Text, [] { return kMoment; });
  textLog.AddRulesEvent({.Status = "rules.xml: 0 rules", .File = "/r/rules.xml"});
  const std::string t = "{\"time\":\"2026-12-15T10:00:00.123Z\",\"event\":\"rules\",\"status\":";
  EXPECT_EQ(file.Text(),
            t + "\"loaded\",\"file\":\"/r/rules.xml\",\"rules\":2}\n" + t +
                "\"error\",\"file\":\"/r/rules.xml\",\"rules\":2,\"error\":\"/r/rules.xml:2:16: "
                "<rule> has no attribute mesage\"}\n" +
                t + "\"none\",\"file\":\"/r/rules.xml\",\"rules\":0}\n");
  // The text log writes no line for a rules event with no mistake.
  EXPECT_EQ(text.Text(), "");
}

// interface-serve with its control port, started as a program in a folder of its own.
class TServeControl : public ::testing::Test {
 protected:
  static constexpr std::chrono::seconds kWait{20};

  // GetCard.Result.xml in the folder is the stored GetCard reply. The certificate and key for the
  // loopback names serve the TLS cases.
  void SetUp() override {
    std::ofstream(fDir.Path() / "GetCard.Result.xml") << kStoredCard;
    const TTestCertificate certificate = MakeTestCertificate({"127.0.0.1", "localhost"});
    std::ofstream(fDir.Path() / "server.cer") << certificate.CertificatePem;
    std::ofstream(fDir.Path() / "server.key") << certificate.KeyPem;
  }

  // Starts the program and reads its ports from the readiness line.
  void Start(std::vector<std::string> arguments) {
    // Port 0 in the arguments leaves the choice of port to the system, so the real numbers are
    // read back from the first line on standard error.
    arguments.insert(arguments.end(), {"--dir", fDir.Path().string()});
    fServer = std::make_unique<TChildProcess>(KIT_INTERFACE_SERVE, arguments);
    const std::optional<std::string> ready = fServer->ReadErrorLine(kWait);
    ASSERT_TRUE(ready.has_value()) << fServer->Errors();
    ASSERT_TRUE(ready->starts_with("listening ")) << *ready;
    // Each match gives a listener name and its port, such as admin and a number. Only the admin
    // port is required here.
    for (const auto& port : SearchAll(*ready, "(tcp|http|https|admin)=([0-9]+)"))
      fPorts[port[1]] = std::stoi(port[2]);
    ASSERT_TRUE(fPorts.contains("admin")) << *ready;
  }

  THttpReply Ask(const std::string& method, const std::string& target,
                 const std::string& body = "", const std::string& headers = "",
                 int tlsVersion = 0) {
    // tlsVersion 0 means plain HTTP. Any other value must finish the handshake with no error text.
    THttpClientPeer peer(fPorts.at("admin"), tlsVersion);
    EXPECT_TRUE(peer.Connected());
    if (tlsVersion != 0) {
      EXPECT_EQ(peer.Handshake(), "");
    }
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
    // Only PUT and POST send a body, so only they get a Content-Length.
    if (method == "PUT" || method == "POST")
      request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    const std::optional<THttpReply> reply = peer.Exchange(request + "\r\n" + body, false, kWait);
    EXPECT_TRUE(reply.has_value()) << request;
    // When no reply comes, the failure is recorded and an empty reply is returned, so the test
    // goes on.
    return reply.value_or(THttpReply{});
  }

  // A GetCard for that card over the HTTP listener; its reply.
  std::string SendGetCard(const std::string& card) {
    THttpClientPeer peer(fPorts.at("http"));
    const std::optional<THttpReply> reply = peer.Exchange(
        MakePost("<?xml version=\"1.0\"?><package><header><name>GetCard</name><version>1.0"
                 "</version></header><parameters><card>" +
                 card + "</card></parameters></package>"),
        false, kWait);
    // Returns an empty string when no reply came, which the journal test checks against.
    return reply ? reply->Body : std::string();
  }

  // Every fixture test also requires the program to stop on SIGTERM with exit code 0 within kWait.
  void TearDown() override {
    if (fServer) {
      fServer->Signal(SIGTERM);
      EXPECT_EQ(fServer->Wait(kWait), 0) << fServer->Errors();
    }
  }

  static inline const std::string kStoredCard =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<package><header><name>Result</name>"
      "<version>1.0</version></header><parameters><result>0</result><card>stored</card>"
      "</parameters></package>\r\n";

  TTempDir fDir;
  std::unique_ptr<TChildProcess> fServer;
  std::map<std::string, int> fPorts;
};

// A session as a test in another language has it: a rule put at run time, requests,
// a verification that holds and one that fails with its explanation, the metrics.
TEST_F(TServeControl, EveryEndpointAnswersOnInterfaceServe) {
  // Listener port 0 gives fresh ports on every run.
  Start({"--tcp", "0", "--http", "0", "--admin", "0"});
  EXPECT_EQ(Ask("GET", "/health").Status, 200);
  EXPECT_EQ(Ask("GET", "/ready").Status, 200);
  EXPECT_EQ(Ask("GET", "/openapi.yaml").ContentType, "application/yaml");

  THttpReply reply = Ask("PUT", "/rules", "<rules>\n<rule name=\"no card\" message=\"GetCard\" ");
  EXPECT_EQ(reply.Status, 400);
  EXPECT_FALSE(SearchAll(reply.Body, ":2:[0-9]+").empty()) << reply.Body;
  EXPECT_NE(SendGetCard("1").find("<card>stored</card>"), std::string::npos);
  reply = Ask("PUT", "/rules",
              "<rules><rule name=\"no card\" message=\"GetCard\" when=\"//card = '9'\" "
              "result=\"12\"/></rules>");
  EXPECT_EQ(reply.Status, 200) << reply.Body;
  EXPECT_NE(SendGetCard("9").find("<result>12</result>"), std::string::npos);

  // The put file replaces the stored reply. A name with an encoded "../" is refused with 400, so
  // writes stay inside the folder.
  reply = Ask("PUT", "/files/GetCard.Result.xml",
              "<package><header><name>Result</name></header><parameters><result>0</result>"
              "<card>held</card></parameters></package>");
  EXPECT_EQ(reply.Status, 200) << reply.Body;
  EXPECT_EQ(Ask("PUT", "/files/..%2Fescape.xml", "<a/>").Status, 400);
  EXPECT_NE(SendGetCard("2").find("<card>held</card>"), std::string::npos);
  EXPECT_NE(Ask("GET", "/files").Body.find("GetCard.Result.xml"), std::string::npos);

  // The journal fills in the background, so the test waits for card 2's entry before querying it.
  ASSERT_TRUE(WaitUntil([&] { return Ask("GET", "/journal").Body.find("<card>2</card>") !=
                                     std::string::npos; },
                        kWait));
  reply = Ask("GET", "/journal?message=GetCard&where=%2F%2Fcard%3D%279%27");
  EXPECT_EQ(reply.Status, 200);
  EXPECT_NE(reply.Body.find("\"rule\":\"no card\""), std::string::npos) << reply.Body;
  EXPECT_EQ(Ask("GET", "/journal?where=count(").Status, 400);
  // Three GetCard requests have been sent so far, for cards 1, 9 and 2, so at_least 3 holds. No
  // request carried card 7, so that check fails with 422 and an explanation.
  EXPECT_EQ(Ask("POST", "/verify", R"({"message": "GetCard", "at_least": 3})").Status, 200);
  reply = Ask("POST", "/verify", R"({"message": "GetCard", "where": "//card = '7'"})");
  EXPECT_EQ(reply.Status, 422);
  EXPECT_NE(reply.Body.find("is false"), std::string::npos) << reply.Body;

  reply = Ask("GET", "/metrics");
  EXPECT_EQ(reply.Status, 200);
  EXPECT_NE(reply.Body.find("interface_serve_requests_total{"), std::string::npos) << reply.Body;
  EXPECT_EQ(Ask("DELETE", "/journal").Status, 200);
  // The reset drops both the rule and the put file, so card 9 again gets the stored reply.
  EXPECT_EQ(Ask("POST", "/reset").Status, 200);
  EXPECT_NE(SendGetCard("9").find("<card>stored</card>"), std::string::npos);
}

TEST_F(TServeControl, FullJournalDropsTheOldestAndTheMetricsCountThem) {
  Start({"--http", "0", "--admin", "0", "--journal-entries", "2"});
  for (const char* card : {"1", "2", "3", "4"}) EXPECT_NE(SendGetCard(card), "");
  // The newlines on both sides match the whole metric line, so a count such as 20 cannot pass.
  // Four requests into a journal of 2 drop the two oldest, for cards 1 and 2.
  ASSERT_TRUE(WaitUntil([&] { return Ask("GET", "/metrics").Body.find(
                                         "\ninterface_serve_journal_dropped_total 2\n") !=
                                     std::string::npos; },
                        kWait));
  const std::string journal = Ask("GET", "/journal").Body;
  EXPECT_EQ(journal.find("<card>2</card>"), std::string::npos) << journal;
  EXPECT_NE(journal.find("<card>4</card>"), std::string::npos) << journal;
}

TEST_F(TServeControl, TokenAndTlsGuardTheControlPort) {
  const std::filesystem::path token = fDir.Path() / "token";
  std::ofstream(token) << "tok-1\n";
  Start({"--http", "0", "--admin", "0", "--admin-token-file", token.string(), "--admin-tls"});
  // /health answers without a token. /files needs a Bearer token equal to the file's text, whose
  // trailing newline is not part of it.
  EXPECT_EQ(Ask("GET", "/health", "", "", TLS1_2_VERSION).Status, 200);
  EXPECT_EQ(Ask("GET", "/files", "", "", TLS1_2_VERSION).Status, 401);
  EXPECT_EQ(Ask("GET", "/files", "", "Authorization: Bearer tok-2\r\n", TLS1_2_VERSION).Status,
            401);
  EXPECT_EQ(Ask("GET", "/files", "", "Authorization: Bearer tok-1\r\n", TLS1_2_VERSION).Status,
            200);
}

TEST_F(TServeControl, ReadyIsRefusedWhileTheRulesFileIsBroken) {
  const std::filesystem::path rules = fDir.Path() / "rules.xml";
  std::ofstream(rules) << "<rules/>";
  Start({"--http", "0", "--admin", "0"});
  EXPECT_EQ(Ask("GET", "/ready").Status, 200);
  // Only the file changes and no request is sent, yet readiness turns to 503 with the mistake in
  // its body.
  std::ofstream(rules) << "<rules><rule";
  ASSERT_TRUE(WaitUntil([&] { return Ask("GET", "/ready").Status == 503; }, kWait));
  EXPECT_NE(Ask("GET", "/ready").Body.find("The rules file has a mistake: "), std::string::npos);
}

TEST(InterfaceServe, ControlPortOnAnOpenAddressNeedsAToken) {
  TTempDir dir;
  struct TCase {
    const char* Name;
    std::vector<std::string> Arguments;
    std::string ExpectError;
  };
  // Binding the control port to an open address needs a readable token file. Both cases must stop
  // before listening, with exit code 2 and the message.
  const std::vector<TCase> cases = {
      {.Name = "no token",
       .Arguments = {"--admin-bind", "0.0.0.0"},
       .ExpectError = "not a loopback address, only with a token file"},
      {.Name = "token file missing",
       .Arguments = {"--admin-bind", "0.0.0.0", "--admin-token-file",
                     (dir.Path() / "none").string()},
       .ExpectError = "Cannot read the control port's token file"},
  };
  for (const TCase& test : cases) {
    std::vector<std::string> arguments = {"--tcp", "0", "--admin", "0", "--dir",
                                          dir.Path().string()};
    arguments.insert(arguments.end(), test.Arguments.begin(), test.Arguments.end());
    const TRunResult result = RunProgram(KIT_INTERFACE_SERVE, arguments, "", 20s);
    EXPECT_EQ(result.ExitCode, 2) << test.Name << "\n" << result.Errors;
    EXPECT_NE(result.Errors.find(test.ExpectError), std::string::npos) << result.Errors;
    EXPECT_EQ(result.Errors.find("listening"), std::string::npos) << test.Name;
  }
}
