/*
 * Tests request handling from request text to reply. Each request goes through the fixture's
 * Handle or straight through HandleRequest with the shared fContext, and gets one of three
 * answers: a composed Result reply, the exact text of a response file found by the message name,
 * or a thrown error with no reply. One table-driven test, TDispatchTest, runs four suites of
 * cases: envelope shape, parameter checks, response files and path names. Single tests then cover
 * the exact reply bytes, the frame limit, fresh file reads, concurrent callers and extra response
 * folders. Files are written before the request and log lines are read through Log().
 */
#include <map>
#include <set>
#include <thread>

#include "ErrorMessage.h"
#include "FrameReceiver.h"
#include "HandlerFixture.h"
#include "NotWellFormedTexts.h"
#include "ParamName.h"
#include "ProtocolError.h"
#include "ResponseFiles.h"
#include "ThrowCount.h"

namespace {

using TFields = std::vector<std::string>;
// The whole field list of a refused request: a refusal carries this one field and nothing else.
const TFields kFailure = {"result=87"};
// A passing request whose composed reply has exactly one field. EveryKnownMessage compares only
// the first field, because some messages add more.
const TFields kSuccess = {"result=0"};
// An empty optional: the reply must carry no userdata at all. This is not the same as an empty or
// blank userdata text.
const std::optional<std::string> kNoUserData;

// One request and the reply it must get: composed fields and user data, or the text
// of a file of the program folder, or an error that ends the call.
struct TDispatchCase {
  // Shown by PrintTo and turned by ParamName into the test's name, so each label must stay unique
  // within its suite.
  const char* Label;
  // The raw request text. It is usually built with MakeRequest, but written out by hand where the
  // envelope itself is under test.
  std::string Request;
  // Keys are names relative to the program folder. The PathTraversal cases use keys with "..", "/"
  // or "\\", so that a file really exists where an unsafe lookup would find it.
  std::map<std::string, std::string> Files = {};  // written into the program folder first
  // Compared with the whole parsed field list, so an extra field fails the case.
  TFields ExpectFields = {};
  // The default matches the userdata MakeRequest sends when none is given, as the exact reply in
  // ComposedReplyIsTheCompactTwoLineText shows.
  std::optional<std::string> ExpectUserData = "xyz";
  // When set, it must be a key of Files: Files.at throws std::out_of_range otherwise. The reply is
  // then compared byte for byte and never parsed.
  std::string ExpectFile = {};  // the reply is this file's text
  // When true, only the throw of EProtocolError is checked, and every other expectation of the
  // case is ignored.
  bool ExpectError = false;     // no reply at all
};

// gtest calls this to print a parameter in failure output, so a failing case shows its label
// instead of a dump of its fields.
void PrintTo(const TDispatchCase& c, std::ostream* out) {
  *out << c.Label;
}

class TDispatchTest : public THandlerFixture,
                      public ::testing::WithParamInterface<TDispatchCase> {};

// Order per case: write the files, then handle the request, then check either the throw, the
// verbatim file text, or the parsed composed reply.
TEST_P(TDispatchTest, AnswersAsStated) {
  const TDispatchCase& c = GetParam();
  // The files must exist before the request, because the handler looks them up while it handles
  // it.
  for (const auto& [name, content] : c.Files) WriteFile(name, content);
  if (c.ExpectError) {
    EXPECT_THROW(Handle(c.Request), EProtocolError);
    return;
  }
  // A per-thread count of thrown exceptions, so throws on other threads cannot disturb the
  // comparison made after the call.
  const long throwsBefore = ThrowsOnThisThread();
  std::string reply = Handle(c.Request);
  // Refusing a request is an everyday outcome; only a broken response file is an error.
  if (c.Files.empty()) EXPECT_EQ(ThrowsOnThisThread(), throwsBefore);
  if (!c.ExpectFile.empty()) {
    // The file text must come back unchanged: no reformatting, no added declaration, no changed
    // line breaks.
    EXPECT_EQ(reply, c.Files.at(c.ExpectFile));
    return;
  }
  // Only composed replies reach this point, so ParseReply always sees handler-built text here.
  TParsedReply parsed = ParseReply(reply);
  // Every composed reply, failures included, is named Result with version 1.0, even when the
  // request asked for another version, as the CardInfo01 1.1 failing case shows.
  EXPECT_EQ(parsed.Name, "Result");
  EXPECT_EQ(parsed.Version, "1.0");
  EXPECT_EQ(parsed.Fields, c.ExpectFields);
  EXPECT_EQ(parsed.UserData, c.ExpectUserData);
}

// A well-formed reply text, used as a response file whose bytes must come back unchanged.
const std::string kFooFile = StoredReply("foo");
// A card parameter for the messages that require one. Its content is used as it stands.
const std::string kCard = "<card>0009000000000000004D0000000034CB3EFE</card>";

// Envelope rules these cases pin down. The root must be exactly "package". The header name is
// matched exactly, case and blanks included, and the version must be present and non-empty.
// Userdata must be a single text, where comments and processing instructions are skipped but split
// text or elements fail. Empty text gets the failure reply, while "\r\n" or "hello <" throws. A
// refusal keeps the request's userdata when the envelope was read far enough, and drops it
// otherwise.
INSTANTIATE_TEST_SUITE_P(
    Envelope, TDispatchTest,
    ::testing::Values(
        TDispatchCase{.Label = "unknown name keeps userdata",
                      .Request = MakeRequest("Foo", ""),
                      .ExpectFields = kFailure},
        TDispatchCase{
            .Label = "root other than package",
            .Request = "<message><header><name>Barcode</name><version>1.0</version></header>"
                       "<parameters/><userdata>xyz</userdata></message>",
            .ExpectFields = kFailure,
            .ExpectUserData = kNoUserData},
        TDispatchCase{
            .Label = "root Package with capital P",
            .Request = "<Package><header><name>Barcode</name><version>1.0</version></header>"
                       "<parameters/></Package>",
            .ExpectFields = kFailure,
            .ExpectUserData = kNoUserData},
        TDispatchCase{.Label = "empty text",
                      .Request = "",
                      .ExpectFields = kFailure,
                      .ExpectUserData = kNoUserData},
        TDispatchCase{.Label = "single line break", .Request = "\r\n", .ExpectError = true},
        TDispatchCase{.Label = "not XML", .Request = "hello <", .ExpectError = true},
        TDispatchCase{.Label = "empty userdata",
                      .Request = MakeRequest("Barcode", "", ""),
                      .ExpectFields = kFailure,
                      .ExpectUserData = kNoUserData},
        TDispatchCase{.Label = "userdata holding elements",
                      .Request = MakeRequest("Barcode", "", "<a>x</a>"),
                      .ExpectFields = kFailure,
                      .ExpectUserData = kNoUserData},
        TDispatchCase{.Label = "userdata of blanks is kept",
                      .Request = MakeRequest("Barcode", "", "  "),
                      .ExpectFields = kSuccess,
                      .ExpectUserData = "  "},
        TDispatchCase{.Label = "userdata before header",
                      .Request = "<package><userdata>first</userdata><header><name>Barcode</name>"
                                 "<version>1.0</version></header><parameters/></package>",
                      .ExpectFields = kSuccess,
                      .ExpectUserData = "first"},
        TDispatchCase{.Label = "header without name",
                      .Request = "<package><header><version>1.0</version></header><parameters/>"
                                 "<userdata>xyz</userdata></package>",
                      .ExpectFields = kFailure},
        TDispatchCase{.Label = "no header",
                      .Request = "<package><parameters/><userdata>xyz</userdata></package>",
                      .ExpectFields = kFailure},
        TDispatchCase{
            .Label = "empty name", .Request = MakeRequest("", ""), .ExpectFields = kFailure},
        TDispatchCase{.Label = "name with a leading blank",
                      .Request = MakeRequest(" ItemIssue", "<item/>" + kCard),
                      .ExpectFields = kFailure},
        TDispatchCase{.Label = "name letter case",
                      .Request = MakeRequest("barcode", ""),
                      .ExpectFields = kFailure},
        TDispatchCase{.Label = "missing version",
                      .Request = "<package><header><name>Barcode</name></header><parameters/>"
                                 "<userdata>xyz</userdata></package>",
                      .ExpectFields = kFailure},
        TDispatchCase{.Label = "empty version",
                      .Request = MakeRequest("Barcode", "", "xyz", ""),
                      .ExpectFields = kFailure},
        TDispatchCase{.Label = "indented request reads like the compact one",
                      .Request = "<?xml version=\"1.0\"?>\r\n<package>\r\n  <header>\r\n"
                                 "    <name>Barcode</name>\r\n    <version>1.0</version>\r\n"
                                 "  </header>\r\n  <parameters>\r\n    <pos>1</pos>\r\n"
                                 "  </parameters>\r\n  <userdata>xyz</userdata>\r\n</package>\r\n",
                      .ExpectFields = kSuccess},
        TDispatchCase{.Label = "comment before the name is passed over",
                      .Request = MakeRequest("<!-- n -->Barcode", ""),
                      .ExpectFields = kSuccess},
        TDispatchCase{.Label = "processing instruction in userdata is passed over",
                      .Request = MakeRequest("Barcode", "", "<?note x?>abc"),
                      .ExpectFields = kSuccess,
                      .ExpectUserData = "abc"},
        TDispatchCase{.Label = "blanks after a comment are the userdata",
                      .Request = MakeRequest("Barcode", "", "<!-- c --> "),
                      .ExpectFields = kSuccess,
                      .ExpectUserData = " "},
        TDispatchCase{.Label = "blanks around a comment: the last ones are the userdata",
                      .Request = MakeRequest("Barcode", "", "  <!-- c --> "),
                      .ExpectFields = kSuccess,
                      .ExpectUserData = " "},
        TDispatchCase{.Label = "userdata split by a comment is two texts",
                      .Request = MakeRequest("Barcode", "", "a<!-- c -->b"),
                      .ExpectFields = kFailure,
                      .ExpectUserData = kNoUserData}),
    [](const auto& info) { return ParamName(info.param.Label); });

// Parameter checks. Barcode needs a parameters element, even an empty one. Integers may have
// leading blanks but not trailing ones, accept "$" and "0x" hex, and allow negative values, but
// 2147483648 fails the 32-bit range. Each message has its own required elements, such as item and
// card for ItemIssue, card for Exit, and locker for Unlock. Refund accepts only "disable" or its
// absence. ExternalDeliveryInfo checks no pos, so it gets as far as its missing file and throws.
INSTANTIATE_TEST_SUITE_P(
    Checks, TDispatchTest,
    ::testing::Values(
        TDispatchCase{.Label = "Barcode without parameters",
                      .Request = MakeRequest("Barcode", std::nullopt),
                      .ExpectFields = kFailure},
        TDispatchCase{.Label = "Barcode with empty parameters",
                      .Request = MakeRequest("Barcode", ""),
                      .ExpectFields = kSuccess},
        TDispatchCase{
            .Label = "ItemIssue with every default",
            .Request = MakeRequest("ItemIssue",
                                   "<pos>1</pos><user>2</user><item># 100</item>" + kCard +
                                       "<datetimefrom>2007-09-17T09:50:00</datetimefrom>"),
            .ExpectFields = kSuccess},
        TDispatchCase{.Label = "ItemIssue pos 1a",
                      .Request = MakeRequest("ItemIssue", "<pos>1a</pos><item/>" + kCard),
                      .ExpectFields = kFailure},
        TDispatchCase{.Label = "ItemIssue without pos",
                      .Request = MakeRequest("ItemIssue", "<item/>" + kCard),
                      .ExpectFields = kSuccess},
        TDispatchCase{.Label = "empty pos",
                      .Request = MakeRequest("Barcode", "<pos></pos>"),
                      .ExpectFields = kFailure},
        TDispatchCase{.Label = "negative user",
                      .Request = MakeRequest("Barcode", "<user>-5</user>"),
                      .ExpectFields = kSuccess},
        TDispatchCase{.Label = "user beyond 32 bits",
                      .Request = MakeRequest("Barcode", "<user>2147483648</user>"),
                      .ExpectFields = kFailure},
        TDispatchCase{.Label = "pos with leading blanks",
                      .Request = MakeRequest("Barcode", "<pos> 1</pos>"),
                      .ExpectFields = kSuccess},
        TDispatchCase{.Label = "pos with a trailing blank",
                      .Request = MakeRequest("Barcode", "<pos>1 </pos>"),
                      .ExpectFields = kFailure},
        TDispatchCase{.Label = "pos in hexadecimal",
                      .Request = MakeRequest("Barcode", "<pos>$10</pos><user>0x7FFFFFFF</user>"),
                      .ExpectFields = kSuccess},
        TDispatchCase{.Label = "pos holding elements",
                      .Request = MakeRequest("Barcode", "<pos><a>1</a></pos>"),
                      .ExpectFields = kFailure},
        TDispatchCase{.Label = "ItemIssue without item",
                      .Request = MakeRequest("ItemIssue", kCard),
                      .ExpectFields = kFailure},
        TDispatchCase{.Label = "ItemIssue item holding elements",
                      .Request = MakeRequest("ItemIssue", "<item><id>1</id></item>" + kCard),
                      .ExpectFields = kFailure},
        TDispatchCase{.Label = "ItemIssue without card",
                      .Request = MakeRequest("ItemIssue", "<item>1</item>"),
                      .ExpectFields = kFailure},
        TDispatchCase{.Label = "empty card passes",
                      .Request = MakeRequest("TicketsErase", "<card/>"),
                      .ExpectFields = kSuccess},
        TDispatchCase{.Label = "Exit without card",
                      .Request = MakeRequest("Exit", "<exit>allow</exit>"),
                      .ExpectFields = kFailure},
        TDispatchCase{.Label = "Unlock without locker",
                      .Request = MakeRequest("Unlock", "<location>1</location>"),
                      .ExpectFields = kFailure},
        TDispatchCase{.Label = "Unlock with locker",
                      .Request = MakeRequest("Unlock", "<locker>1234</locker>"),
                      .ExpectFields = kSuccess},
        TDispatchCase{.Label = "Disable refund refund",
                      .Request = MakeRequest("Disable", kCard + "<refund>refund</refund>"),
                      .ExpectFields = kFailure},
        TDispatchCase{.Label = "Disable empty refund",
                      .Request = MakeRequest("Disable", kCard + "<refund/>"),
                      .ExpectFields = kFailure},
        TDispatchCase{.Label = "Disable refund disable",
                      .Request = MakeRequest("Disable", kCard + "<refund>disable</refund>"),
                      .ExpectFields = kSuccess},
        TDispatchCase{.Label = "Disable without refund",
                      .Request = MakeRequest("Disable", kCard),
                      .ExpectFields = kSuccess},
        TDispatchCase{
            .Label = "ExternalDeliveryInfo skips the pos check, then misses its file",
            .Request = MakeRequest("ExternalDeliveryInfo", "<pos>x</pos><querydata>H1</querydata>"),
            .ExpectError = true},
        TDispatchCase{.Label = "payment name without files is not a known message",
                      .Request = MakeRequest("ExternalPaymentEFTPOSCancel", ""),
                      .ExpectFields = kFailure}),
    [](const auto& info) { return ParamName(info.param.Label); });

INSTANTIATE_TEST_SUITE_P(
    ResponseFiles, TDispatchTest,
    ::testing::Values(
        TDispatchCase{.Label = "file answers an unknown name without parameters",
                      .Request = MakeRequest("Foo", std::nullopt),
                      .Files = {{"Foo.Result.xml", kFooFile}},
                      .ExpectFile = "Foo.Result.xml"},
        TDispatchCase{.Label = "file answers a known name whose checks would fail",
                      .Request = MakeRequest("ItemIssue", "<pos>1a</pos>"),
                      .Files = {{"ItemIssue.Result.xml", kFooFile}},
                      .ExpectFile = "ItemIssue.Result.xml"},
        TDispatchCase{.Label = "malformed file gives the failure reply",
                      .Request = MakeRequest("Foo", ""),
                      .Files = {{"Foo.Result.xml", "<package><header>"}},
                      .ExpectFields = kFailure},
        TDispatchCase{.Label = "empty file gives the failure reply",
                      .Request = MakeRequest("Barcode", ""),
                      .Files = {{"Barcode.Result.xml", ""}},
                      .ExpectFields = kFailure},
        TDispatchCase{.Label = "CardInfo02 without its file ends the call",
                      .Request = MakeRequest("CardInfo02", kCard),
                      .ExpectError = true},
        TDispatchCase{.Label = "CardInfo02 failing a check without its file",
                      .Request = MakeRequest("CardInfo02", "<pos>x</pos>" + kCard),
                      .ExpectFields = kFailure},
        TDispatchCase{.Label = "Occupation as the client builds it, with its file",
                      .Request = MakeRequest("Occupation", std::nullopt),
                      .Files = {{"Occupation.Result.xml", kFooFile}},
                      .ExpectFile = "Occupation.Result.xml"},
        TDispatchCase{.Label = "Occupation without parameters or file",
                      .Request = MakeRequest("Occupation", std::nullopt),
                      .ExpectFields = kFailure},
        TDispatchCase{.Label = "CardInfo01 of version 1.1",
                      .Request = MakeRequest("CardInfo01", kCard, "xyz", "1.1"),
                      .Files = {{"CardInfo01.ver11.Result.xml", kFooFile}},
                      .ExpectFile = "CardInfo01.ver11.Result.xml"},
        TDispatchCase{.Label = "CardInfo01 own file wins over every version",
                      .Request = MakeRequest("CardInfo01", kCard, "xyz", "1.0"),
                      .Files = {{"CardInfo01.Result.xml", StoredReply("own")},
                                {"CardInfo01.ver11.Result.xml", kFooFile}},
                      .ExpectFile = "CardInfo01.Result.xml"},
        TDispatchCase{.Label = "CardInfo01 of version 1.1 without the fixed file",
                      .Request = MakeRequest("CardInfo01", kCard, "xyz", "1.1"),
                      .ExpectError = true},
        TDispatchCase{.Label = "CardInfo01 of version 1.1 with a malformed fixed file",
                      .Request = MakeRequest("CardInfo01", kCard, "xyz", "1.1"),
                      .Files = {{"CardInfo01.ver11.Result.xml", "<package>"}},
                      .ExpectError = true},
        TDispatchCase{.Label = "CardInfo01 of version 1.1 failing a check",
                      .Request = MakeRequest("CardInfo01", "", "xyz", "1.1"),
                      .Files = {{"CardInfo01.ver11.Result.xml", kFooFile}},
                      .ExpectFields = kFailure},
        TDispatchCase{.Label = "file with line breaks and non-ASCII text is sent unchanged",
                      .Request = MakeRequest("Foo", ""),
                      .Files = {{"Foo.Result.xml",
                                 "<package>\n<parameters><x>\xC3\xA4\xE2\x82\xAC</x>"
                                 "</parameters>\r\n</package>"}},
                      .ExpectFile = "Foo.Result.xml"}),
    [](const auto& info) { return ParamName(info.param.Label); });

// A name that holds a separator or dot segments never reaches a file, even one that exists at that
// relative path. The request gets the failure reply and no throw. "sub/../Foo" is refused rather
// than normalised to Foo.
INSTANTIATE_TEST_SUITE_P(
    PathTraversal, TDispatchTest,
    ::testing::Values(TDispatchCase{.Label = "parent folder",
                                    .Request = MakeRequest("../outside", ""),
                                    .Files = {{"../outside.Result.xml", kFooFile}},
                                    .ExpectFields = kFailure},
                      TDispatchCase{.Label = "sub folder",
                                    .Request = MakeRequest("sub/Foo", ""),
                                    .Files = {{"sub/Foo.Result.xml", kFooFile}},
                                    .ExpectFields = kFailure},
                      TDispatchCase{.Label = "backslash",
                                    .Request = MakeRequest("sub\\Foo", ""),
                                    .Files = {{"sub\\Foo.Result.xml", kFooFile}},
                                    .ExpectFields = kFailure},
                      TDispatchCase{.Label = "dot segments inside the name",
                                    .Request = MakeRequest("sub/../Foo", ""),
                                    .Files = {{"Foo.Result.xml", kFooFile}, {"sub/x", ""}},
                                    .ExpectFields = kFailure}),
    [](const auto& info) { return ParamName(info.param.Label); });

// The same handler fixture, fed texts that are not well-formed XML.
class TNotXmlRequestTest : public THandlerFixture,
                           public ::testing::WithParamInterface<TNotWellFormedCase> {};

// Not XML: no reply at all, even when a response file would answer the message.
TEST_P(TNotXmlRequestTest, EndsWithTheParseError) {
  // The file is written first, so the throw shows that parsing fails before any response file is
  // looked up.
  WriteFile("Barcode.Result.xml", kFooFile);
  const TNotWellFormedCase& c = GetParam();
  // This is EXmlParseError, a different type from the EProtocolError the dispatch cases expect.
  EXPECT_THROW(Handle(c.Text), EXmlParseError);
  // A control in the same fixture: the file does answer a well-formed request, so the throw above
  // comes from the text alone.
  EXPECT_EQ(Handle(MakeRequest("Barcode", "")), kFooFile) << "the file answers well-formed text";
}

// One test per text from NotWellFormedTexts, named through ParamName from each case's Name.
INSTANTIATE_TEST_SUITE_P(Texts, TNotXmlRequestTest, ::testing::ValuesIn(NotWellFormedTexts()),
                         [](const auto& info) { return ParamName(info.param.Name); });

// A message name that is an absolute path to an existing file still finds nothing and gets the
// failure reply.
TEST_F(THandlerFixture, AbsoluteNameFindsNoFile) {
  std::filesystem::path outside = fFolder.Path() / "outside";
  WriteFileAt(outside / "Foo.Result.xml", StoredReply("outside"));
  EXPECT_EQ(HandleParsed(MakeRequest((outside / "Foo").string(), "")).Fields, kFailure);
}

// Dots, leading blanks and ".." inside a name are accepted. Rejected are empty, ".", "..", any "/"
// or "\\", a drive prefix, and an embedded NUL.
TEST_F(THandlerFixture, PlainFileNames) {
  for (std::string name : {"Foo.Result.xml", "...Result.xml", "a..b", " x"})
    EXPECT_TRUE(IsPlainFileName(name)) << name;
  // The length 3 keeps the NUL byte, because a plain C-string constructor would stop at it and
  // yield "a".
  for (const std::string& name : std::vector<std::string>{
           "", ".", "..", "../x", "a/b", "a\\b", "/etc/passwd", "C:\\x", std::string("a\0b", 3)})
    EXPECT_FALSE(IsPlainFileName(name)) << name;
}

TEST_F(THandlerFixture, ComposedReplyIsTheCompactTwoLineText) {
  // The composed reply is an exact byte sequence: a UTF-8 standalone declaration, CRLF, the whole
  // package on one line, then a final CRLF.
  EXPECT_EQ(Handle(MakeRequest("Foo", "")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
            "<package><header><name>Result</name><version>1.0</version></header>"
            "<parameters><result>87</result></parameters><userdata>xyz</userdata></package>\r\n");
}

TEST_F(THandlerFixture, UserDataWithMarkupAndLineBreaksComesBackUnchanged) {
  // Entities in the request's userdata are decoded on reading and escaped again on output, and the
  // CRLF inside survives. Parsing the reply therefore returns the decoded text.
  std::string reply = Handle(MakeRequest("Barcode", "", "a &lt; b &amp; c\r\nd"));
  EXPECT_EQ(ParseReply(reply).UserData, "a < b & c\r\nd");
}

// Each ">" of a userdata comes back as "&gt;", so a request within the frame limit
// can ask for a reply four times as long. Up to the limit a client takes the reply
// goes out; one byte more and the failure reply, without the userdata, goes instead.
TEST_F(THandlerFixture, ReplyLongerThanAClientTakesGetsTheFailureReply) {
  // One byte of userdata gives a reply of size envelope + 1, so envelope is every byte of the
  // reply apart from the userdata.
  const std::size_t envelope = Handle(MakeRequest("Barcode", "", "x")).size() - 1;
  // The bytes left for the escaped userdata in a reply of exactly kDefaultFrameLimit bytes.
  const std::size_t room = kDefaultFrameLimit - envelope;
  // Each '>' grows to four bytes and each 'x' stays one. For example, room 10 gives two '>' (8
  // bytes) plus two 'x', and the reply lands exactly on the limit.
  const std::string filling = std::string(room / 4, '>') + std::string(room % 4, 'x');
  // The expected log line carries the limit as a literal, so it matches only while
  // kDefaultFrameLimit has that value.
  const std::string tooLong =
      "The reply of " + std::to_string(kDefaultFrameLimit + 1) +
      " bytes is longer than a client takes (16777216 bytes); the failure reply went instead.";
  struct TCase {
    const char* Label;
    std::string UserData;
    bool ExpectFailure;
  };
  // One case at the limit and one a byte over, each checked for its reply and its log.
  for (const TCase& c :
       {TCase{.Label = "at the limit", .UserData = filling, .ExpectFailure = false},
        TCase{.Label = "one byte over", .UserData = filling + "x", .ExpectFailure = true}}) {
    SCOPED_TRACE(c.Label);
    // Cleared per case, so each case sees only the log lines of its own request.
    fLog.clear();
    const std::string reply = Handle(MakeRequest("Barcode", "", c.UserData));
    const TParsedReply parsed = ParseReply(reply);
    if (c.ExpectFailure) {
      // The oversize case drops the userdata too, so the failure reply stays small.
      EXPECT_EQ(parsed.Fields, kFailure);
      EXPECT_FALSE(parsed.UserData.has_value());
      EXPECT_EQ(Log(), std::vector<std::string>{tooLong});
    } else {
      // Exactly the limit is still sent, so the bound is inclusive.
      EXPECT_EQ(reply.size(), kDefaultFrameLimit);
      EXPECT_EQ(parsed.Fields, kSuccess);
      // Not EXPECT_EQ: a failure would print megabytes of userdata.
      EXPECT_TRUE(parsed.UserData == c.UserData);
      EXPECT_EQ(Log(), std::vector<std::string>{});
    }
  }
}

// The UTF-8 byte-order mark at the start of the file is dropped. Every other byte comes back as
// stored.
TEST_F(THandlerFixture, ResponseFileIsReadWithoutItsByteOrderMark) {
  WriteFile("Foo.Result.xml", "\xEF\xBB\xBF" + kFooFile);
  EXPECT_EQ(Handle(MakeRequest("Foo", "")), kFooFile);
}

// Each step changes the file and the very next request sees it: no file, then "one", then "two",
// then a removal that brings back the failure reply.
TEST_F(THandlerFixture, ResponseFilesAreReadFreshOnEveryRequest) {
  EXPECT_EQ(HandleParsed(MakeRequest("Foo", "")).Fields, kFailure);
  WriteFile("Foo.Result.xml", StoredReply("one"));
  EXPECT_EQ(Handle(MakeRequest("Foo", "")), StoredReply("one"));
  WriteFile("Foo.Result.xml", StoredReply("two"));
  EXPECT_EQ(Handle(MakeRequest("Foo", "")), StoredReply("two"));
  std::filesystem::remove(fProgram / "Foo.Result.xml");
  EXPECT_EQ(HandleParsed(MakeRequest("Foo", "")).Fields, kFailure);
}

// The message must name the missing file and must not contain the program folder's path.
TEST_F(THandlerFixture, FixedFileErrorNamesTheFileButNotTheFolder) {
  try {
    Handle(MakeRequest("CardInfo02", kCard));
    // Reached only when Handle returns normally. That fails the test, since a missing fixed file
    // must throw.
    FAIL() << "no error";
  } catch (const EProtocolError& error) {
    std::string message = error.what();
    EXPECT_NE(message.find("CardInfo02.Result.xml"), std::string::npos) << message;
    EXPECT_EQ(message.find(fFolder.Path().string()), std::string::npos) << message;
  }
}

// Every known message: a request that passes its checks gets result 0, or its file
// when it is answered from files only; the payment names are not known messages.
TEST_F(THandlerFixture, EveryKnownMessage) {
  // Messages answered by a composed reply. With the shared parameters the first field is result=0,
  // and without a parameters element they get kFailure.
  const std::vector<std::string> composed = {"ItemIssue",
                                             "TicketsErase",
                                             "Exit",
                                             "Bill",
                                             "CardDelivery",
                                             "Unlock",
                                             "CardInfo",
                                             "CardInfo01",
                                             "BlackList",
                                             "WhiteList",
                                             "Repair",
                                             "Disable",
                                             "GetCard",
                                             "ExternalDeliveryPost",
                                             "Barcode",
                                             "External",
                                             "LockerUserKey",
                                             "LockerEvent",
                                             "LockerORBLANSale",
                                             "LockerORBLANFree",
                                             "BlackListReset",
                                             "LockerFailSafeReset",
                                             "LockerFailSafeModify",
                                             "MemberCardReset",
                                             "MemberCardAdd",
                                             "Hardware"};
  // Messages answered only from a file. Passing checks without a file throws, a missing parameters
  // element still gets kFailure, and once files exist each reply is its file verbatim.
  const std::vector<std::string> fileOnly = {
      "CardInfo02", "LockerInfo",   "LockersInfo",  "ExternalDeliveryInfo",
      "Occupation", "MemberExport", "MemberImport", "LockerORBLANInfo"};
  // One parameter set meant to meet the required elements of every message in both lists.
  const std::string parameters =
      "<pos>1</pos><user>2</user><item>1</item>" + kCard + "<locker>1</locker>";
  for (const std::string& name : composed) {
    TParsedReply reply = HandleParsed(MakeRequest(name, parameters));
    ASSERT_FALSE(reply.Fields.empty()) << name;
    EXPECT_EQ(reply.Fields.front(), "result=0") << name;
    EXPECT_EQ(reply.UserData, "xyz") << name;
    EXPECT_EQ(HandleParsed(MakeRequest(name, std::nullopt)).Fields, kFailure) << name;
  }
  for (const std::string& name : fileOnly) {
    EXPECT_THROW(Handle(MakeRequest(name, parameters)), EProtocolError) << name;
    EXPECT_EQ(HandleParsed(MakeRequest(name, std::nullopt)).Fields, kFailure) << name;
  }
  // All files are written only after every missing-file case above has run.
  for (const std::string& name : fileOnly) WriteFile(name + ".Result.xml", StoredReply(name));
  for (const std::string& name : fileOnly)
    EXPECT_EQ(Handle(MakeRequest(name, parameters)), StoredReply(name)) << name;
  // The two payment names get kFailure even after the Edit20 text is set, because no file has been
  // written for them here.
  for (std::string name : {"ExternalPaymentEFTPOSInfo", "ExternalPaymentEFTPOSSettlement2"}) {
    SetText("Edit20", "0");
    EXPECT_EQ(HandleParsed(MakeRequest(name, parameters)).Fields, kFailure) << name;
  }
}

TEST_F(THandlerFixture, WithoutWindowValuesTheDesignedDefaultsAnswer) {
  // With the window hooks nulled, the handler still answers, falling back to its default values.
  // This includes a fixed card for GetCard.
  fContext.Tabs = nullptr;
  fContext.Terminal = nullptr;
  fContext.AddLogLine = nullptr;
  TParsedReply reply = HandleParsed(MakeRequest("GetCard", ""));
  // The full field list is compared, so GetCard's extra card field is part of the expectation.
  EXPECT_EQ(reply.Fields, (TFields{"result=0", "card=0009000000000000004D00000000B46B41FE"}));
  EXPECT_EQ(HandleParsed(MakeRequest("Bill",
                                     "<items><item><id>1</id><value>2</value>"
                                     "<num>3</num></item></items>"))
                .Fields,
            kSuccess);
}

}  // namespace

namespace {

// Connection threads call HandleRequest at the same time; each gets the reply to its
// own request and its own log lines, whole.
TEST_F(THandlerFixture, ConcurrentRequestsGetTheirOwnReplies) {
  // The file makes every Foo request a file reply, which writes no log line, so only the Bill
  // requests log.
  WriteFile("Foo.Result.xml", kFooFile);
  constexpr int kThreads = 8;
  constexpr int kRequests = 40;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    // The thread number t is captured by value, because the loop variable changes while the
    // threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        // Non-ASCII bytes plus the thread and request numbers make a tag unique to each request.
        // It is used as both the item id and the userdata.
        std::string tag = "\xC3\xA4-" + std::to_string(t) + "-" + std::to_string(i);
        std::string bill = MakeRequest(
            "Bill", "<items><item><id>" + tag + "</id><value>1</value><num>2</num></item></items>",
            tag);
        // Every thread passes the same fContext, so any state the handler keeps in it is shared by
        // all the threads.
        TParsedReply reply = ParseReply(HandleRequest(bill, fContext));
        // Mismatches are counted in the atomic rather than checked in the threads, and tested once
        // every thread has joined.
        if (reply.UserData != tag || reply.Fields != kSuccess) ++wrong;
        if (HandleRequest(MakeRequest("Foo", ""), fContext) != kFooFile) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // wrong is compared as its loaded value.
  EXPECT_EQ(wrong, 0);
  std::vector<std::string> log = Log();
  // Exactly one log line per Bill request: 8 threads times 40 requests is 320.
  ASSERT_EQ(log.size(), static_cast<std::size_t>(kThreads * kRequests));
  std::set<std::string> lines(log.begin(), log.end());
  // Equal sizes mean no two lines are the same, so no lines were merged or repeated.
  EXPECT_EQ(lines.size(), log.size());
  // The last thread's last line shows that line bytes stay whole, in the form "item: id, value,
  // num" followed by "x".
  EXPECT_TRUE(lines.contains("item: \xC3\xA4-7-39, 1, 2x"));
}

}  // namespace

namespace {

// An installed server also answers from the user's folder and the shipped folders,
// the first folder holding the file winning.
TEST_F(THandlerFixture, ResponseFileFromTheFirstFolderThatHoldsIt) {
  const auto user = fFolder.Path() / "user";
  const auto shipped = fFolder.Path() / "shipped";
  // Looked up after the program folder, in this order: user, then shipped.
  fContext.MoreResponseFolders = {user, shipped};
  WriteFileAt(shipped / "Barcode.Result.xml", StoredReply("shipped"));
  // The request is answered from shipped alone, the only folder holding the file.
  EXPECT_EQ(Handle(MakeRequest("Barcode", "")), StoredReply("shipped"));
  WriteFileAt(user / "Barcode.Result.xml", StoredReply("user"));
  // user now holds the file too and comes before shipped, so it wins.
  EXPECT_EQ(Handle(MakeRequest("Barcode", "")), StoredReply("user"));
  WriteFile("Barcode.Result.xml", StoredReply("program"));
  // The program folder is searched first, so its file wins over both.
  EXPECT_EQ(Handle(MakeRequest("Barcode", "")), StoredReply("program"));

  // The fixed file for other CardInfo01 versions is found the same way; missing
  // everywhere, the error names the file.
  const std::string otherVersion = MakeRequest("CardInfo01", kCard, "xyz", "1.1");
  // ErrorMessageOf runs the call and returns the message of the error it throws. Here that message
  // must name the fixed file.
  EXPECT_NE(ErrorMessageOf([&] { Handle(otherVersion); }).find("CardInfo01.ver11.Result.xml"),
            std::string::npos);
  // The fixed file is found in the last folder, since no earlier folder holds it.
  WriteFileAt(shipped / "CardInfo01.ver11.Result.xml", StoredReply("ver11"));
  EXPECT_EQ(Handle(otherVersion), StoredReply("ver11"));
}

}  // namespace
