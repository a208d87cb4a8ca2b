#include <map>
#include <set>
#include <thread>

#include "HandlerFixture.h"
#include "NotWellFormedTexts.h"
#include "ProtocolError.h"
#include "ResponseFiles.h"

namespace {

using TFields = std::vector<std::string>;
const TFields kFailure = {"result=87"};
const TFields kSuccess = {"result=0"};
const std::optional<std::string> kNoUserData;

// One request and the reply it must get: composed fields and user data, or the text
// of a file of the program folder, or an error that ends the call.
struct TDispatchCase {
  const char* Label;
  std::string Request;
  std::map<std::string, std::string> Files;
  TFields Fields;
  std::optional<std::string> UserData = "xyz";
  std::string ExpectFile = {};  // the reply is this file's text
  bool ExpectError = false;     // no reply at all
};

void PrintTo(const TDispatchCase& c, std::ostream* out) { *out << c.Label; }

class TDispatchTest : public THandlerFixture,
                      public ::testing::WithParamInterface<TDispatchCase> {};

TEST_P(TDispatchTest, AnswersAsStated) {
  const TDispatchCase& c = GetParam();
  for (const auto& [name, content] : c.Files) WriteFile(name, content);
  if (c.ExpectError) {
    EXPECT_THROW(Handle(c.Request), EProtocolError);
    return;
  }
  std::string reply = Handle(c.Request);
  if (!c.ExpectFile.empty()) {
    EXPECT_EQ(reply, c.Files.at(c.ExpectFile));
    return;
  }
  TParsedReply parsed = ParseReply(reply);
  EXPECT_EQ(parsed.Name, "Result");
  EXPECT_EQ(parsed.Version, "1.0");
  EXPECT_EQ(parsed.Fields, c.Fields);
  EXPECT_EQ(parsed.UserData, c.UserData);
}

const std::string kFooFile = StoredReply("foo");
const std::string kCard = "<card>0009000000000000004D0000000034CB3EFE</card>";

INSTANTIATE_TEST_SUITE_P(
    Envelope, TDispatchTest,
    ::testing::Values(
        TDispatchCase{"unknown name keeps userdata", MakeRequest("Foo", ""), {}, kFailure},
        TDispatchCase{"root other than package",
                      "<message><header><name>Barcode</name><version>1.0</version></header>"
                      "<parameters/><userdata>xyz</userdata></message>",
                      {}, kFailure, kNoUserData},
        TDispatchCase{"root Package with capital P",
                      "<Package><header><name>Barcode</name><version>1.0</version></header>"
                      "<parameters/></Package>",
                      {}, kFailure, kNoUserData},
        TDispatchCase{"empty text", "", {}, kFailure, kNoUserData},
        TDispatchCase{"single line break", "\r\n", {}, {}, {}, {}, true},
        TDispatchCase{"not XML", "hello <", {}, {}, {}, {}, true},
        TDispatchCase{"empty userdata", MakeRequest("Barcode", "", ""), {}, kFailure, kNoUserData},
        TDispatchCase{"userdata holding elements", MakeRequest("Barcode", "", "<a>x</a>"), {},
                      kFailure, kNoUserData},
        TDispatchCase{"userdata of blanks is kept", MakeRequest("Barcode", "", "  "), {},
                      kSuccess, "  "},
        TDispatchCase{"userdata before header",
                      "<package><userdata>first</userdata><header><name>Barcode</name>"
                      "<version>1.0</version></header><parameters/></package>",
                      {}, kSuccess, "first"},
        TDispatchCase{"header without name",
                      "<package><header><version>1.0</version></header><parameters/>"
                      "<userdata>xyz</userdata></package>",
                      {}, kFailure},
        TDispatchCase{"no header",
                      "<package><parameters/><userdata>xyz</userdata></package>", {}, kFailure},
        TDispatchCase{"empty name", MakeRequest("", ""), {}, kFailure},
        TDispatchCase{"name with a leading blank", MakeRequest(" ItemIssue", "<item/>" + kCard),
                      {}, kFailure},
        TDispatchCase{"name letter case", MakeRequest("barcode", ""), {}, kFailure},
        TDispatchCase{"missing version",
                      "<package><header><name>Barcode</name></header><parameters/>"
                      "<userdata>xyz</userdata></package>",
                      {}, kFailure},
        TDispatchCase{"empty version", MakeRequest("Barcode", "", "xyz", ""), {}, kFailure},
        TDispatchCase{"indented request reads like the compact one",
                      "<?xml version=\"1.0\"?>\r\n<package>\r\n  <header>\r\n    <name>Barcode"
                      "</name>\r\n    <version>1.0</version>\r\n  </header>\r\n  <parameters>\r\n"
                      "    <pos>1</pos>\r\n  </parameters>\r\n  <userdata>xyz</userdata>\r\n"
                      "</package>\r\n",
                      {}, kSuccess}));

INSTANTIATE_TEST_SUITE_P(
    Checks, TDispatchTest,
    ::testing::Values(
        TDispatchCase{"Barcode without parameters", MakeRequest("Barcode", std::nullopt), {},
                      kFailure},
        TDispatchCase{"Barcode with empty parameters", MakeRequest("Barcode", ""), {}, kSuccess},
        TDispatchCase{"ItemIssue with every default",
                      MakeRequest("ItemIssue", "<pos>1</pos><user>2</user><item># 100</item>" + kCard +
                                                   "<datetimefrom>2007-09-17T09:50:00</datetimefrom>"),
                      {}, kSuccess},
        TDispatchCase{"ItemIssue pos 1a", MakeRequest("ItemIssue", "<pos>1a</pos><item/>" + kCard),
                      {}, kFailure},
        TDispatchCase{"ItemIssue without pos", MakeRequest("ItemIssue", "<item/>" + kCard), {},
                      kSuccess},
        TDispatchCase{"empty pos", MakeRequest("Barcode", "<pos></pos>"), {}, kFailure},
        TDispatchCase{"negative user", MakeRequest("Barcode", "<user>-5</user>"), {}, kSuccess},
        TDispatchCase{"user beyond 32 bits", MakeRequest("Barcode", "<user>2147483648</user>"), {},
                      kFailure},
        TDispatchCase{"pos with blanks", MakeRequest("Barcode", "<pos> 1</pos>"), {}, kFailure},
        TDispatchCase{"pos holding elements", MakeRequest("Barcode", "<pos><a>1</a></pos>"), {},
                      kFailure},
        TDispatchCase{"ItemIssue without item", MakeRequest("ItemIssue", kCard), {}, kFailure},
        TDispatchCase{"ItemIssue item holding elements",
                      MakeRequest("ItemIssue", "<item><id>1</id></item>" + kCard), {}, kFailure},
        TDispatchCase{"ItemIssue without card", MakeRequest("ItemIssue", "<item>1</item>"), {},
                      kFailure},
        TDispatchCase{"empty card passes", MakeRequest("TicketsErase", "<card/>"), {}, kSuccess},
        TDispatchCase{"Exit without card", MakeRequest("Exit", "<exit>allow</exit>"), {}, kFailure},
        TDispatchCase{"Unlock without locker", MakeRequest("Unlock", "<location>1</location>"), {},
                      kFailure},
        TDispatchCase{"Unlock with locker", MakeRequest("Unlock", "<locker>1234</locker>"), {},
                      kSuccess},
        TDispatchCase{"Disable refund refund",
                      MakeRequest("Disable", kCard + "<refund>refund</refund>"), {}, kFailure},
        TDispatchCase{"Disable empty refund", MakeRequest("Disable", kCard + "<refund/>"), {},
                      kFailure},
        TDispatchCase{"Disable refund disable",
                      MakeRequest("Disable", kCard + "<refund>disable</refund>"), {}, kSuccess},
        TDispatchCase{"Disable without refund", MakeRequest("Disable", kCard), {}, kSuccess},
        TDispatchCase{"ExternalDeliveryInfo skips the pos check, then misses its file",
                      MakeRequest("ExternalDeliveryInfo", "<pos>x</pos><querydata>H1</querydata>"),
                      {}, {}, {}, {}, true},
        TDispatchCase{"payment name without files is not a known message",
                      MakeRequest("ExternalPaymentEFTPOSCancel", ""), {}, kFailure}));

INSTANTIATE_TEST_SUITE_P(
    ResponseFiles, TDispatchTest,
    ::testing::Values(
        TDispatchCase{"file answers an unknown name without parameters",
                      MakeRequest("Foo", std::nullopt), {{"Foo.Result.xml", kFooFile}}, {}, {},
                      "Foo.Result.xml"},
        TDispatchCase{"file answers a known name whose checks would fail",
                      MakeRequest("ItemIssue", "<pos>1a</pos>"),
                      {{"ItemIssue.Result.xml", kFooFile}}, {}, {}, "ItemIssue.Result.xml"},
        TDispatchCase{"malformed file gives the failure reply", MakeRequest("Foo", ""),
                      {{"Foo.Result.xml", "<package><header>"}}, kFailure},
        TDispatchCase{"empty file gives the failure reply", MakeRequest("Barcode", ""),
                      {{"Barcode.Result.xml", ""}}, kFailure},
        TDispatchCase{"CardInfo02 without its file ends the call",
                      MakeRequest("CardInfo02", kCard), {}, {}, {}, {}, true},
        TDispatchCase{"CardInfo02 failing a check without its file",
                      MakeRequest("CardInfo02", "<pos>x</pos>" + kCard), {}, kFailure},
        TDispatchCase{"Occupation as the client builds it, with its file",
                      MakeRequest("Occupation", std::nullopt),
                      {{"Occupation.Result.xml", kFooFile}}, {}, {}, "Occupation.Result.xml"},
        TDispatchCase{"Occupation without parameters or file",
                      MakeRequest("Occupation", std::nullopt), {}, kFailure},
        TDispatchCase{"CardInfo01 of version 1.1",
                      MakeRequest("CardInfo01", kCard, "xyz", "1.1"),
                      {{"CardInfo01.ver11.Result.xml", kFooFile}}, {}, {},
                      "CardInfo01.ver11.Result.xml"},
        TDispatchCase{"CardInfo01 own file wins over every version",
                      MakeRequest("CardInfo01", kCard, "xyz", "1.0"),
                      {{"CardInfo01.Result.xml", StoredReply("own")},
                       {"CardInfo01.ver11.Result.xml", kFooFile}},
                      {}, {}, "CardInfo01.Result.xml"},
        TDispatchCase{"CardInfo01 of version 1.1 without the fixed file",
                      MakeRequest("CardInfo01", kCard, "xyz", "1.1"), {}, {}, {}, {}, true},
        TDispatchCase{"CardInfo01 of version 1.1 with a malformed fixed file",
                      MakeRequest("CardInfo01", kCard, "xyz", "1.1"),
                      {{"CardInfo01.ver11.Result.xml", "<package>"}}, {}, {}, {}, true},
        TDispatchCase{"CardInfo01 of version 1.1 failing a check",
                      MakeRequest("CardInfo01", "", "xyz", "1.1"),
                      {{"CardInfo01.ver11.Result.xml", kFooFile}}, kFailure},
        TDispatchCase{"file with line breaks and non-ASCII text is sent unchanged",
                      MakeRequest("Foo", ""),
                      {{"Foo.Result.xml", "<package>\n<parameters><x>\xC3\xA4\xE2\x82\xAC</x>"
                                          "</parameters>\r\n</package>"}},
                      {}, {}, "Foo.Result.xml"}));

INSTANTIATE_TEST_SUITE_P(
    PathTraversal, TDispatchTest,
    ::testing::Values(
        TDispatchCase{"parent folder", MakeRequest("../outside", ""),
                      {{"../outside.Result.xml", kFooFile}}, kFailure},
        TDispatchCase{"sub folder", MakeRequest("sub/Foo", ""), {{"sub/Foo.Result.xml", kFooFile}},
                      kFailure},
        TDispatchCase{"backslash", MakeRequest("sub\\Foo", ""),
                      {{"sub\\Foo.Result.xml", kFooFile}}, kFailure},
        TDispatchCase{"dot segments inside the name", MakeRequest("sub/../Foo", ""),
                      {{"Foo.Result.xml", kFooFile}, {"sub/x", ""}}, kFailure}));

class TNotXmlRequestTest : public THandlerFixture,
                          public ::testing::WithParamInterface<TNotWellFormedCase> {};

// Not XML: no reply at all, even when a response file would answer the message.
TEST_P(TNotXmlRequestTest, EndsWithTheParseError) {
  WriteFile("Barcode.Result.xml", kFooFile);
  const TNotWellFormedCase& c = GetParam();
  EXPECT_THROW(Handle(c.Text), EXmlParseError);
  EXPECT_EQ(Handle(MakeRequest("Barcode", "")), kFooFile) << "the file answers well-formed text";
}

INSTANTIATE_TEST_SUITE_P(Texts, TNotXmlRequestTest, ::testing::ValuesIn(NotWellFormedTexts()));

TEST_F(THandlerFixture, AbsoluteNameFindsNoFile) {
  std::filesystem::path outside = fFolder.Path() / "outside";
  WriteFileAt(outside / "Foo.Result.xml", StoredReply("outside"));
  EXPECT_EQ(HandleParsed(MakeRequest((outside / "Foo").string(), "")).Fields, kFailure);
}

TEST_F(THandlerFixture, PlainFileNames) {
  for (std::string name : {"Foo.Result.xml", "...Result.xml", "a..b", " x"})
    EXPECT_TRUE(IsPlainFileName(name)) << name;
  for (const std::string& name : std::vector<std::string>{
           "", ".", "..", "../x", "a/b", "a\\b", "/etc/passwd", "C:\\x", std::string("a\0b", 3)})
    EXPECT_FALSE(IsPlainFileName(name)) << name;
}

TEST_F(THandlerFixture, ComposedReplyIsTheCompactTwoLineText) {
  EXPECT_EQ(Handle(MakeRequest("Foo", "")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
            "<package><header><name>Result</name><version>1.0</version></header>"
            "<parameters><result>87</result></parameters><userdata>xyz</userdata></package>\r\n");
}

TEST_F(THandlerFixture, UserDataWithMarkupAndLineBreaksComesBackUnchanged) {
  std::string reply = Handle(MakeRequest("Barcode", "", "a &lt; b &amp; c\r\nd"));
  EXPECT_EQ(ParseReply(reply).UserData, "a < b & c\r\nd");
}

TEST_F(THandlerFixture, ResponseFileIsReadWithoutItsByteOrderMark) {
  WriteFile("Foo.Result.xml", "\xEF\xBB\xBF" + kFooFile);
  EXPECT_EQ(Handle(MakeRequest("Foo", "")), kFooFile);
}

TEST_F(THandlerFixture, ResponseFilesAreReadFreshOnEveryRequest) {
  EXPECT_EQ(HandleParsed(MakeRequest("Foo", "")).Fields, kFailure);
  WriteFile("Foo.Result.xml", StoredReply("one"));
  EXPECT_EQ(Handle(MakeRequest("Foo", "")), StoredReply("one"));
  WriteFile("Foo.Result.xml", StoredReply("two"));
  EXPECT_EQ(Handle(MakeRequest("Foo", "")), StoredReply("two"));
  std::filesystem::remove(fProgram / "Foo.Result.xml");
  EXPECT_EQ(HandleParsed(MakeRequest("Foo", "")).Fields, kFailure);
}

TEST_F(THandlerFixture, FixedFileErrorNamesTheFileButNotTheFolder) {
  try {
    Handle(MakeRequest("CardInfo02", kCard));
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
  const std::vector<std::string> composed = {
      "ItemIssue", "TicketsErase", "Exit", "Bill", "CardDelivery", "Unlock", "CardInfo",
      "CardInfo01", "BlackList", "WhiteList", "Repair", "Disable", "GetCard",
      "ExternalDeliveryPost", "Barcode", "External", "LockerUserKey", "LockerEvent",
      "LockerORBLANSale", "LockerORBLANFree", "BlackListReset", "LockerFailSafeReset",
      "LockerFailSafeModify", "MemberCardReset", "MemberCardAdd", "Hardware"};
  const std::vector<std::string> fileOnly = {
      "CardInfo02", "LockerInfo", "LockersInfo", "ExternalDeliveryInfo", "Occupation",
      "MemberExport", "MemberImport", "LockerORBLANInfo"};
  const std::string parameters = "<pos>1</pos><user>2</user><item>1</item>" + kCard +
                                 "<locker>1</locker>";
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
  for (const std::string& name : fileOnly) WriteFile(name + ".Result.xml", StoredReply(name));
  for (const std::string& name : fileOnly)
    EXPECT_EQ(Handle(MakeRequest(name, parameters)), StoredReply(name)) << name;
  for (std::string name : {"ExternalPaymentEFTPOSInfo", "ExternalPaymentEFTPOSSettlement2"}) {
    SetText("Edit20", "0");
    EXPECT_EQ(HandleParsed(MakeRequest(name, parameters)).Fields, kFailure) << name;
  }
}

TEST_F(THandlerFixture, WithoutWindowValuesTheDesignedDefaultsAnswer) {
  fContext.Tabs = nullptr;
  fContext.Terminal = nullptr;
  fContext.AddLogLine = nullptr;
  TParsedReply reply = HandleParsed(MakeRequest("GetCard", ""));
  EXPECT_EQ(reply.Fields,
            (TFields{"result=0", "card=0009000000000000004D00000000B46B41FE"}));
  EXPECT_EQ(HandleParsed(MakeRequest("Bill", "<items><item><id>1</id><value>2</value>"
                                             "<num>3</num></item></items>"))
                .Fields,
            kSuccess);
}

}  // namespace

namespace {

// Connection threads call HandleRequest at the same time; each gets the reply to its
// own request and its own log lines, whole.
TEST_F(THandlerFixture, ConcurrentRequestsGetTheirOwnReplies) {
  WriteFile("Foo.Result.xml", kFooFile);
  constexpr int kThreads = 8;
  constexpr int kRequests = 40;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        std::string tag = "\xC3\xA4-" + std::to_string(t) + "-" + std::to_string(i);
        std::string bill = MakeRequest(
            "Bill", "<items><item><id>" + tag + "</id><value>1</value><num>2</num></item></items>",
            tag);
        TParsedReply reply = ParseReply(HandleRequest(bill, fContext));
        if (reply.UserData != tag || reply.Fields != kSuccess) ++wrong;
        if (HandleRequest(MakeRequest("Foo", ""), fContext) != kFooFile) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), static_cast<std::size_t>(kThreads * kRequests));
  std::set<std::string> lines(log.begin(), log.end());
  EXPECT_EQ(lines.size(), log.size());
  EXPECT_TRUE(lines.contains("item: \xC3\xA4-7-39, 1, 2x"));
}

}  // namespace
