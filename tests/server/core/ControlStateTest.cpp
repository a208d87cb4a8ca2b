/*
 * Tests the control state in front of the handler: THeldFiles keeps reply files in memory,
 * PutRules swaps in a rules text, and the event sink feeds a journal and metrics.
 * TControlStateTest wires a TControlState into the fixture's context. Held files and rules put at
 * run time then answer ahead of the program folder's files. Exchange reports each request the way
 * a listener would. Reset drops everything put at run time, empties the journal and metrics, and
 * returns to the folder's rules.
 */
#include <gtest/gtest.h>

#include "ControlRequestError.h"
#include "ControlState.h"
#include "HandlerFixture.h"
#include "ReplyRules.h"
#include "ReplyTemplate.h"
#include "ResponseFiles.h"
#include "RulesFile.h"

namespace {

std::string Rules(const std::string& body) {
  return "<rules>\n" + body + "</rules>\n";
}

// Returns the text after the first "marker=" prefix, seven characters long, or an empty string
// when no field has it.
std::string MarkerOf(const std::string& reply) {
  const TParsedReply parsed = ParseReply(reply);
  for (const std::string& field : parsed.Fields)
    if (field.starts_with("marker=")) return field.substr(7);
  return {};
}

// ---- Held files: what is taken, and why the rest is not.

struct TPutCase {
  std::string Name;
  std::string FileName;
  std::string Text;
  std::string ExpectError;  // a part of the reason; empty: taken
};

// A byte-order mark is accepted and dropped, since the stored text must equal the text without it.
// A name must be a plain file name ending in .xml with something before the ending. An ill-formed
// text is refused with the file name and line. The last text is kMaxResponseFileSize blanks plus
// seven bytes of tags, just over the limit.
TEST(HeldFilesTest, PutTakesPlainXmlNamesOfWellFormedTextsOnly) {
  const std::string good = StoredReply("held");
  const std::vector<TPutCase> cases = {
      {.Name = "plain", .FileName = "Bill.Result.xml", .Text = good, .ExpectError = ""},
      {.Name = "byte-order mark",
       .FileName = "a.xml",
       .Text = "\xEF\xBB\xBF" + good,
       .ExpectError = ""},
      {.Name = "folder", .FileName = "sub/a.xml", .Text = good, .ExpectError = "plain name"},
      {.Name = "up", .FileName = "..", .Text = good, .ExpectError = "plain name"},
      {.Name = "not xml", .FileName = "a.txt", .Text = good, .ExpectError = "ending in .xml"},
      {.Name = "only the ending", .FileName = ".xml", .Text = good, .ExpectError = "plain name"},
      {.Name = "not well-formed",
       .FileName = "a.xml",
       .Text = "<package>\n  <a></b>",
       .ExpectError = "a.xml:2:"},
      {.Name = "empty", .FileName = "a.xml", .Text = "", .ExpectError = "not well-formed"},
      {.Name = "too large",
       .FileName = "a.xml",
       .Text = "<a>" + std::string(kMaxResponseFileSize, ' ') + "</a>",
       .ExpectError = "more than a response file may have"},
  };
  for (const TPutCase& c : cases) {
    SCOPED_TRACE(c.Name);
    THeldFiles files;
    try {
      files.Put(c.FileName, c.Text);
      EXPECT_EQ(c.ExpectError, "");
      // ASSERT stops the case before a null result would be dereferenced on the next line.
      ASSERT_NE(files.Find(c.FileName), nullptr);
      EXPECT_EQ(*files.Find(c.FileName), good);
    } catch (const EControlRequestError& error) {
      EXPECT_NE(c.ExpectError, "") << error.what();
      EXPECT_NE(std::string(error.what()).find(c.ExpectError), std::string::npos) << error.what();
      // A refused put stores nothing.
      EXPECT_TRUE(files.Empty());
    }
  }
}

// List is sorted by name whatever the order of puts, and a second put under b.xml replaces the
// first. Sizes are byte lengths: 8 for "<a>1</a>" and 9 for "<b>22</b>". Remove reports true only
// when something was removed.
TEST(HeldFilesTest, ListRemoveAndClear) {
  THeldFiles files;
  files.Put("b.xml", "<b/>");
  files.Put("a.xml", "<a>1</a>");
  files.Put("b.xml", "<b>22</b>");
  const auto list = files.List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, "a.xml");
  EXPECT_EQ(list[0].Size, 8u);
  EXPECT_EQ(list[1].Name, "b.xml");
  EXPECT_EQ(list[1].Size, 9u);
  EXPECT_TRUE(files.Remove("a.xml"));
  EXPECT_FALSE(files.Remove("a.xml"));
  EXPECT_EQ(files.Find("a.xml"), nullptr);
  files.Clear();
  EXPECT_TRUE(files.Empty());
  EXPECT_EQ(files.Find("b.xml"), nullptr);
}

// ---- The control state in front of a handler and its folders.

class TControlStateTest : public THandlerFixture {
 protected:
  // The rules file must exist before it is attached and before its pointer goes into the context.
  // The context also gets the held files and the control's event sink, so handled requests and
  // reported events reach this control state.
  TControlStateTest() {
    fRulesFile = std::make_unique<TRulesFile>(std::vector<std::filesystem::path>{fProgram});
    fControl.AttachRules(*fRulesFile);
    fContext.ResponseFiles = &fFiles;
    fContext.Rules = fRulesFile.get();
    fContext.HeldFiles = &fControl.Files();
    fContext.Listener = "tcp";
    fContext.OnEvent = fControl.EventSink();
  }

  // A request as a listener answers it: handled, then told as an exchange.
  std::string Exchange(const std::string& request) {
    // The bytes are the request between 0x02 and 0x03, the plain frame, so the journal is not
    // expected to keep a copy of them.
    std::string reply = Handle(request);
    ReportServerEvent(fContext, {.Kind = TServerEventKind::Exchange,
                                 .Request = request,
                                 .Reply = reply,
                                 .RequestBytes = "\x02" + request + "\x03",
                                 .Framed = true});
    return reply;
  }

  TResponseFiles fFiles;
  std::unique_ptr<TRulesFile> fRulesFile;
  // Declared after fRulesFile so it is destroyed first, before the rules file it was attached to.
  TControlState fControl;
};

TEST_F(TControlStateTest, HeldFileAnswersBeforeTheFoldersAndGoesWhenRemoved) {
  WriteFile("Bill.Result.xml", StoredReply("folder"));
  WriteFile("CardInfo02.Result.xml", StoredReply("folder"));
  EXPECT_EQ(MarkerOf(Handle(MakeRequest("Bill", "<card>1</card>"))), "folder");
  // Held files answer ahead of the folder files of the same names written above.
  fControl.Files().Put("Bill.Result.xml", StoredReply("held"));
  fControl.Files().Put("CardInfo02.Result.xml", StoredReply("held"));
  EXPECT_EQ(MarkerOf(Handle(MakeRequest("Bill", "<card>1</card>"))), "held");
  EXPECT_EQ(MarkerOf(Handle(MakeRequest("CardInfo02", "<card>1</card>"))), "held");
  fControl.Files().Remove("Bill.Result.xml");
  // With the held Bill file removed, the folder's file answers again, while the held CardInfo02
  // file still does.
  EXPECT_EQ(MarkerOf(Handle(MakeRequest("Bill", "<card>1</card>"))), "folder");
  // Never written to disk.
  EXPECT_FALSE(std::filesystem::exists(fProgram / "held"));
  EXPECT_EQ(MarkerOf(Handle(MakeRequest("CardInfo02", "<card>1</card>"))), "held");
}

TEST_F(TControlStateTest, RulesPutAtRunTimeDecideAndAMistakeKeepsTheLastGood) {
  WriteFile("rules.xml",
            Rules("<rule name=\"from the folder\" message=\"Barcode\" result=\"11\"/>\n"));
  // Read at once so the folder's rule decides before any rules are put.
  fRulesFile->ReadNow();
  EXPECT_EQ(HandleParsed(MakeRequest("Barcode", "")).Fields, std::vector<std::string>{"result=11"});

  // A reply file that is only held is found by rules put or read.
  fControl.Files().Put("Bill.Declined.xml", StoredReply("declined {{seq}}"));
  // Barcode answers 22, and Bill answers with the held file, whose {{seq}} gives 1 on the first
  // Bill handled.
  const std::string put = Rules(
      "<rule name=\"put\" message=\"Barcode\" result=\"22\"/>\n"
      "<rule name=\"declined\" message=\"Bill\"><reply file=\"Bill.Declined.xml\"/></rule>\n");
  fControl.PutRules(put);
  EXPECT_EQ(HandleParsed(MakeRequest("Barcode", "")).Fields, std::vector<std::string>{"result=22"});
  EXPECT_EQ(MarkerOf(Handle(MakeRequest("Bill", "<card>1</card>"))), "declined 1");
  EXPECT_EQ(fControl.RulesText(), put);
  // Status names the put text by kPutRulesName and counts its rules.
  EXPECT_EQ(fRulesFile->Status(), std::string(kPutRulesName) + ": 2 rules");
  // A held reply file changed is read again.
  fControl.Files().Put("Bill.Declined.xml", StoredReply("changed {{seq}}"));
  // {{seq}} goes on to 2 across the changed file, so reading the held file again does not restart
  // it.
  EXPECT_EQ(MarkerOf(Handle(MakeRequest("Bill", "<card>1</card>"))), "changed 2");

  // The folder's file changing does not displace rules put.
  WriteFile("rules.xml", Rules("<rule name=\"folder two\" message=\"Barcode\" result=\"33\"/>\n"));
  EXPECT_EQ(HandleParsed(MakeRequest("Barcode", "")).Fields, std::vector<std::string>{"result=22"});

  try {
    fControl.PutRules(Rules("<rule name=\"broken\" message=\"Barcode\" reslt=\"44\"/>\n"));
    FAIL() << "a broken rules text was put";
  } catch (const ERulesError& error) {
    const std::string what = error.what();
    EXPECT_NE(what.find(std::string(kPutRulesName) + ":2:"), std::string::npos) << what;
    EXPECT_NE(what.find("reslt"), std::string::npos) << what;
  }
  EXPECT_EQ(HandleParsed(MakeRequest("Barcode", "")).Fields, std::vector<std::string>{"result=22"});
  EXPECT_EQ(fControl.RulesText(), put);
  // A reply file neither held nor in the folder is a mistake of the rules put.
  EXPECT_THROW(fControl.PutRules(
                   Rules("<rule name=\"r\" message=\"Bill\"><reply file=\"None.xml\"/></rule>\n")),
               ERulesError);

  // Reset drops the rules put and the held files and reads the folder's current rules.xml, so the
  // second folder text now answers 33.
  fControl.Reset();
  EXPECT_EQ(HandleParsed(MakeRequest("Barcode", "")).Fields, std::vector<std::string>{"result=33"});
  EXPECT_TRUE(fControl.Files().Empty());
  EXPECT_EQ(fControl.RulesText(),
            Rules("<rule name=\"folder two\" message=\"Barcode\" result=\"33\"/>\n"));
}

// With every="2", the first Barcode gives 0 and the second 5. After Reset with a changed folder
// file, the count starts again, so the first request gives 0 and the second 6.
TEST_F(TControlStateTest, ResetStartsTheRulesCountsAgainAndEmptiesJournalAndMetrics) {
  fControl.PutRules(
      Rules("<rule name=\"second\" message=\"Barcode\" every=\"2\" result=\"5\"/>\n"));
  EXPECT_EQ(HandleParsed(MakeRequest("Barcode", "")).Fields, std::vector<std::string>{"result=0"});
  EXPECT_EQ(HandleParsed(MakeRequest("Barcode", "")).Fields, std::vector<std::string>{"result=5"});
  // Only exchanges reported as events reach the journal: the two requests handled above add
  // nothing, so this one makes the size 1.
  Exchange(MakeRequest("Barcode", ""));
  EXPECT_EQ(fControl.Journal().Size(), 1u);
  WriteFile("rules.xml",
            Rules("<rule name=\"second\" message=\"Barcode\" every=\"2\" result=\"6\"/>\n"));
  fControl.Reset();
  EXPECT_EQ(fControl.Journal().Size(), 0u);
  EXPECT_EQ(fControl.RenderMetrics({}).find("requests_total{"), std::string::npos);
  EXPECT_EQ(HandleParsed(MakeRequest("Barcode", "")).Fields, std::vector<std::string>{"result=0"});
  EXPECT_EQ(HandleParsed(MakeRequest("Barcode", "")).Fields, std::vector<std::string>{"result=6"});
}

// An exchange reaches the journal with what the handler knew, the peer of its connection
// and its bytes copied only when they are not the plain frame.
TEST_F(TControlStateTest, ExchangesFeedTheJournal) {
  fControl.PutRules(
      Rules("<rule name=\"nine\" message=\"Bill\" "
            "when=\"/package/parameters/card = '9'\" result=\"87\"/>\n"));
  WriteFile("CardInfo02.Result.xml", StoredReply("stored"));
  // The Connect event gives later exchanges this peer until a Disconnect clears it.
  ReportServerEvent(fContext, {.Kind = TServerEventKind::Connect, .Peer = "127.0.0.1:5000"});
  Exchange(MakeRequest("Bill", "<card>9</card>"));
  Exchange(MakeRequest("Bill", "<card>1</card>"));
  Exchange(MakeRequest("CardInfo02", "<card>1</card>"));
  // Bytes ahead of the frame make the request bytes differ from the plain frame, so the journal
  // keeps them.
  const std::string noisy = "xx\x02" + MakeRequest("GetCard", "") + "\x03";
  const std::string getCard = MakeRequest("GetCard", "");
  const std::string reply = Handle(getCard);
  ReportServerEvent(fContext, {.Kind = TServerEventKind::Exchange,
                               .Request = getCard,
                               .Reply = reply,
                               .RequestBytes = noisy,
                               .Framed = true});

  const auto entries = fControl.Journal().All();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0]->Message, "Bill");
  EXPECT_EQ(entries[0]->Result, 87);
  EXPECT_EQ(entries[0]->Rule, "nine");
  EXPECT_EQ(entries[0]->Listener, "tcp");
  EXPECT_EQ(entries[0]->Peer, "127.0.0.1:5000");
  EXPECT_NE(entries[0]->Connection, 0u);
  // Plain framed bytes are not copied, so RequestBytes stays empty.
  EXPECT_FALSE(entries[0]->RequestBytes);
  EXPECT_EQ(entries[1]->Result, 0);
  // The Bill with card 1 misses the rule, and its entry records the nearest rule and the condition
  // that was false.
  EXPECT_EQ(entries[1]->NearMiss, "nearest \"nine\": when /package/parameters/card = '9' is false");
  // A stored reply's result is not read when it is appended, only when asked.
  EXPECT_EQ(entries[2]->Result, std::nullopt);
  EXPECT_EQ(ResultOf(*entries[2]), 0);
  EXPECT_EQ(entries[2]->Reply, StoredReply("stored"));
  EXPECT_EQ(entries[3]->RequestBytes, noisy);
  // After Disconnect, the next exchange has no peer.
  ReportServerEvent(fContext, {.Kind = TServerEventKind::Disconnect});
  Exchange(MakeRequest("Bill", "<card>1</card>"));
  EXPECT_EQ(fControl.Journal().All().back()->Peer, "");
}

TEST_F(TControlStateTest, MetricsText) {
  fControl.PutRules(
      Rules("<rule name=\"nine\" message=\"Bill\" "
            "when=\"/package/parameters/card = '9'\" result=\"87\"/>\n"));
  // Two Bills with card 9 count under rule nine and result 87; the third counts under result 0
  // with no rule.
  Exchange(MakeRequest("Bill", "<card>9</card>"));
  Exchange(MakeRequest("Bill", "<card>9</card>"));
  Exchange(MakeRequest("Bill", "<card>1</card>"));
  // An Exception event counts as a fault of its kind but not as a request, so it adds nothing to
  // requests, durations or the journal.
  ReportServerEvent(fContext, {.Kind = TServerEventKind::Exception, .Fault = "reset"});
  // A stored reply of an odd name, told straight to the sink.
  fControl.EventSink()({.Kind = TServerEventKind::Exchange,
                        .Duration = std::chrono::milliseconds(30),
                        .Fault = "split:3:200",
                        .MessageName = "odd\"name",
                        .Listener = "http"});
  fControl.Metrics().CountRulesReload("good");
  const std::string text = fControl.RenderMetrics(
      {.OpenConnections = {{"tcp", 2}, {"http", 0}}, .TextBudgetUsed = 10, .TextBudgetLimit = 99});
  // The sink exchange's fault "split:3:200" counts as kind split, and the quote in its name is
  // escaped. As a stored reply, its result label is "stored". Its 30 ms falls in the 0.05 bucket,
  // the other three fall in 0.025, and the 0.03 sum is its duration alone.
  const std::vector<std::string> expected = {
      "# TYPE interface_serve_requests_total counter",
      "interface_serve_requests_total{listener=\"tcp\",message=\"Bill\",result=\"0\",rule=\"\"} 1",
      "interface_serve_requests_total{listener=\"tcp\",message=\"Bill\",result=\"87\",rule="
      "\"nine\"} 2",
      "interface_serve_requests_total{listener=\"http\",message=\"odd\\\"name\",result=\"stored\","
      "rule=\"\"} 1",
      "interface_serve_faults_total{kind=\"reset\"} 1",
      "interface_serve_faults_total{kind=\"split\"} 1",
      "# TYPE interface_serve_request_duration_seconds histogram",
      "interface_serve_request_duration_seconds_bucket{le=\"0.025\"} 3",
      "interface_serve_request_duration_seconds_bucket{le=\"0.05\"} 4",
      "interface_serve_request_duration_seconds_bucket{le=\"+Inf\"} 4",
      "interface_serve_request_duration_seconds_sum 0.03",
      "interface_serve_request_duration_seconds_count 4",
      "interface_serve_rules_reloads_total{outcome=\"good\"} 1",
      "interface_serve_open_connections{listener=\"http\"} 0",
      "interface_serve_open_connections{listener=\"tcp\"} 2",
      "interface_serve_text_budget_used_bytes 10",
      "interface_serve_text_budget_limit_bytes 99",
      "interface_serve_journal_entries 4",
      "interface_serve_journal_dropped_total 0",
  };
  // Wrapping each line in newlines makes it match a whole line, not part of a longer one; lines
  // are found one by one, so their order is not checked.
  for (const std::string& line : expected)
    EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << "\nin\n" << text;
}

}  // namespace
