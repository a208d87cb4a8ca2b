/*
 * Drives the request handler through THandlerFixture and checks the reply fields it builds from
 * the tab's text boxes, check boxes and radio buttons. Each TComposeTest case sets tab values with
 * the Texts, Checks or Radio helpers, sends one request and compares the parsed fields in order.
 * Each TListLogTest case sends a Bill or CardDelivery request with item and payment lists. It then
 * compares the log lines and the plain pass or fail result. The fixed tests at the end check where
 * userdata sits in the reply and that the tab is read again for every request.
 */
#include <functional>

#include "HandlerFixture.h"
#include "ParamName.h"
#include "ThrowCount.h"

namespace {

using TFields = std::vector<std::string>;
const std::string kCard = "<card>0009000000000000004D0000000034CB3EFE</card>";
// Entrance time that each default charge, refund and locker time field is expected to carry.
const std::string kEntrance = "2007-11-19T09:50:00";

// Tab values to set, a request, and the reply fields it must get.
struct TComposeCase {
  const char* Label;
  // Runs on the fresh fixture of its one test, before the request is handled, so tab changes never
  // reach another case.
  std::function<void(THandlerFixture&)> Arrange = nullptr;  // none: the tab defaults
  std::string Request;
  TFields ExpectFields;
};

// Lets gtest name a failing case by its label instead of dumping its bytes.
void PrintTo(const TComposeCase& c, std::ostream* out) {
  *out << c.Label;
}

class TComposeTest : public THandlerFixture, public ::testing::WithParamInterface<TComposeCase> {};

TEST_P(TComposeTest, ComposesTheFields) {
  const TComposeCase& c = GetParam();
  if (c.Arrange) c.Arrange(*this);
  TParsedReply reply = HandleParsed(c.Request);
  // Every composed reply, whether it passes or not, must be a Result of version 1.0 that carries
  // userdata xyz; only the fields differ per case.
  EXPECT_EQ(reply.Name, "Result");
  EXPECT_EQ(reply.Version, "1.0");
  EXPECT_EQ(reply.Fields, c.ExpectFields);
  EXPECT_EQ(reply.UserData, "xyz");
}

// The lambda copies the pairs because it is stored in a case and runs only when that case's test
// starts; pairs are applied in order, so a later pair for the same name wins.
auto Texts(std::vector<std::pair<std::string, std::string>> texts) {
  return [texts](THandlerFixture& f) {
    for (const auto& [name, text] : texts) f.SetText(name, text);
  };
}
// Same as Texts but for check boxes; boxes not named keep their defaults.
auto Checks(std::vector<std::pair<std::string, bool>> checks) {
  return [checks](THandlerFixture& f) {
    for (const auto& [name, on] : checks) f.SetChecked(name, on);
  };
}
// Exactly one of the six External radio buttons checked.
auto Radio(int checked) {
  // Sets all six each time so the default choice is cleared; a number outside 1 to 6 leaves none
  // checked.
  return [checked](THandlerFixture& f) {
    for (int i = 1; i <= 6; ++i) f.SetChecked("RadioButton" + std::to_string(i), i == checked);
  };
}

// CardInfo01 fields for the tab defaults, in the order they must come: two lockers, of which only
// the first carries a location.
const TFields kCardInfo01Defaults = {"result=0",
                                     "used/count=1",
                                     "charge/minutes=23",
                                     "charge/entrance=" + kEntrance,
                                     "charge/item=123030",
                                     "refund/minutes=45",
                                     "refund/entrance=" + kEntrance,
                                     "refund/item=456060",
                                     "lockers/locker/number=1234",
                                     "lockers/locker/dt=" + kEntrance,
                                     "lockers/locker/location=1",
                                     "lockers/locker/number=5678",
                                     "lockers/locker/dt=" + kEntrance};

// Clearing check boxes shows what each one gates. With CheckBox2 to CheckBox5 all cleared, only
// result 0 is left. With 2, 3 and 4 cleared, only the lockers remain, so CheckBox5 gates the
// lockers. With just 3 and 4 cleared, used/count remains too, so CheckBox2 gates it. A pos of x
// ahead of the card fails a check, and the reply is then result 87 with none of the fields.
INSTANTIATE_TEST_SUITE_P(
    CardInfo01, TComposeTest,
    ::testing::Values(
        TComposeCase{.Label = "defaults",
                     .Request = MakeRequest("CardInfo01", kCard),
                     .ExpectFields = kCardInfo01Defaults},
        TComposeCase{.Label = "all four boxes cleared",
                     .Arrange = Checks({{"CheckBox2", false},
                                        {"CheckBox3", false},
                                        {"CheckBox4", false},
                                        {"CheckBox5", false}}),
                     .Request = MakeRequest("CardInfo01", kCard),
                     .ExpectFields = {"result=0"}},
        TComposeCase{
            .Label = "lockers checked, both numbers empty",
            .Arrange =
                [](THandlerFixture& f) {
                  // With both locker numbers empty, each locker is dropped, yet the checked box
                  // still writes an empty lockers element.
                  Checks({{"CheckBox2", false}, {"CheckBox3", false}, {"CheckBox4", false}})(f);
                  Texts({{"Edit9", ""}, {"Edit12", ""}})(f);
                },
            .Request = MakeRequest("CardInfo01", kCard),
            .ExpectFields = {"result=0", "lockers="}},
        TComposeCase{.Label = "fields as typed, blanks kept, second location when given",
                     .Arrange =
                         [](THandlerFixture& f) {
                           Checks({{"CheckBox3", false}, {"CheckBox4", false}})(f);
                           // The empty Edit9 drops the first locker. Edit12 to Edit14 fill the
                           // second locker, and its empty time and blank location are still
                           // written. The padded count and the less-than sign come back exactly as
                           // typed.
                           Texts({{"Edit5", " 7 "},
                                  {"Edit9", ""},
                                  {"Edit12", "a<b"},
                                  {"Edit13", ""},
                                  {"Edit14", " "}})(f);
                         },
                     .Request = MakeRequest("CardInfo01", kCard),
                     .ExpectFields = {"result=0", "used/count= 7 ", "lockers/locker/number=a<b",
                                      "lockers/locker/dt=", "lockers/locker/location= "}},
        TComposeCase{.Label = "failing a check gets none of the fields",
                     .Request = MakeRequest("CardInfo01", "<pos>x</pos>" + kCard),
                     .ExpectFields = {"result=87"}}),
    [](const auto& info) { return ParamName(info.param.Label); });

// With both PIN boxes checked, the action is "pin 4 request" unless the request carries a pin
// element, which turns it back to allow; the first box alone gives "pin request". An empty Edit15
// drops the balance field, while a single blank in Edit16 is still written as the limit. Radio
// buttons 2 to 6 pick the other actions.
INSTANTIATE_TEST_SUITE_P(
    External, TComposeTest,
    ::testing::Values(
        TComposeCase{.Label = "defaults",
                     .Request = MakeRequest("External", kCard),
                     .ExpectFields = {"result=0", "balance=25.45", "limit=60.00", "action=allow"}},
        TComposeCase{
            .Label = "both PIN boxes, no pin",
            .Arrange = Checks({{"CheckBox6", true}, {"CheckBox7", true}}),
            .Request = MakeRequest("External", kCard),
            .ExpectFields = {"result=0", "balance=25.45", "limit=60.00", "action=pin 4 request"}},
        TComposeCase{.Label = "both PIN boxes, with pin",
                     .Arrange = Checks({{"CheckBox6", true}, {"CheckBox7", true}}),
                     .Request = MakeRequest("External", kCard + "<pin/>"),
                     .ExpectFields = {"result=0", "balance=25.45", "limit=60.00", "action=allow"}},
        TComposeCase{
            .Label = "first PIN box only",
            .Arrange = Checks({{"CheckBox6", true}}),
            .Request = MakeRequest("External", kCard),
            .ExpectFields = {"result=0", "balance=25.45", "limit=60.00", "action=pin request"}},
        TComposeCase{.Label = "empty balance",
                     .Arrange = Texts({{"Edit15", ""}}),
                     .Request = MakeRequest("External", kCard),
                     .ExpectFields = {"result=0", "limit=60.00", "action=allow"}},
        TComposeCase{.Label = "blank limit is written",
                     .Arrange = Texts({{"Edit15", ""}, {"Edit16", " "}}),
                     .Request = MakeRequest("External", kCard),
                     .ExpectFields = {"result=0", "limit= ", "action=allow"}},
        TComposeCase{.Label = "Deny",
                     .Arrange = Radio(2),
                     .Request = MakeRequest("External", kCard),
                     .ExpectFields = {"result=0", "balance=25.45", "limit=60.00", "action=deny"}},
        TComposeCase{
            .Label = "Capture",
            .Arrange = Radio(3),
            .Request = MakeRequest("External", kCard),
            .ExpectFields = {"result=0", "balance=25.45", "limit=60.00", "action=capture"}},
        TComposeCase{.Label = "Change",
                     .Arrange = Radio(4),
                     .Request = MakeRequest("External", kCard),
                     .ExpectFields = {"result=0", "balance=25.45", "limit=60.00", "action=change"}},
        TComposeCase{
            .Label = "Allow Only Signal",
            .Arrange = Radio(5),
            .Request = MakeRequest("External", kCard),
            .ExpectFields = {"result=0", "balance=25.45", "limit=60.00", "action=allowonlysignal"}},
        TComposeCase{.Label = "Capture Only Signal",
                     .Arrange = Radio(6),
                     .Request = MakeRequest("External", kCard),
                     .ExpectFields = {"result=0", "balance=25.45", "limit=60.00",
                                      "action=captureonlysignal"}}),
    [](const auto& info) { return ParamName(info.param.Label); });

// LockerUserKey reads Edit19 as a number into the result: "-5" gives -5, "0x10" is read as
// hexadecimal and gives 16, and "abc" gives 0. A failed check still answers 87 whatever Edit19
// holds. CheckBox1 makes CardDelivery answer 1, and an empty Edit17 gives an empty card field
// rather than none.
INSTANTIATE_TEST_SUITE_P(
    ResultCodes, TComposeTest,
    ::testing::Values(TComposeCase{.Label = "GetCard defaults",
                                   .Request = MakeRequest("GetCard", "<pos>4</pos>"),
                                   .ExpectFields = {"result=0",
                                                    "card=0009000000000000004D00000000B46B41FE"}},
                      TComposeCase{.Label = "GetCard empty card",
                                   .Arrange = Texts({{"Edit17", ""}}),
                                   .Request = MakeRequest("GetCard", ""),
                                   .ExpectFields = {"result=0", "card="}},
                      TComposeCase{.Label = "LockerUserKey minus five",
                                   .Arrange = Texts({{"Edit19", "-5"}}),
                                   .Request = MakeRequest("LockerUserKey", ""),
                                   .ExpectFields = {"result=-5"}},
                      TComposeCase{.Label = "LockerUserKey hexadecimal",
                                   .Arrange = Texts({{"Edit19", "0x10"}}),
                                   .Request = MakeRequest("LockerUserKey", ""),
                                   .ExpectFields = {"result=16"}},
                      TComposeCase{.Label = "LockerUserKey no number",
                                   .Arrange = Texts({{"Edit19", "abc"}}),
                                   .Request = MakeRequest("LockerUserKey", ""),
                                   .ExpectFields = {"result=0"}},
                      TComposeCase{.Label = "LockerUserKey failing a check",
                                   .Arrange = Texts({{"Edit19", "5"}}),
                                   .Request = MakeRequest("LockerUserKey", "<pos>x</pos>"),
                                   .ExpectFields = {"result=87"}},
                      TComposeCase{.Label = "CardDelivery payment not allowed",
                                   .Arrange = Checks({{"CheckBox1", true}}),
                                   .Request = MakeRequest("CardDelivery", kCard),
                                   .ExpectFields = {"result=1"}},
                      TComposeCase{.Label = "CardDelivery allowed",
                                   .Request = MakeRequest("CardDelivery", kCard),
                                   .ExpectFields = {"result=0"}}),
    [](const auto& info) { return ParamName(info.param.Label); });

// The fixed sample item and payments that the client sends.
const std::string kSampleItem =
    "<item><id># 100</id><import>abc100</import><value>1.2</value><tax><id>1</id>"
    "<import>T1</import><tax>20.0</tax><value>0.2</value></tax><num>5</num></item>";
// The second payment carries a count, which its log line adds after the value, as in "payment: 1,
// 1400, 140"; the first has none and logs only id and value.
const std::string kSamplePayments =
    "<payments><payment><id>1</id><import>P0001</import><value>59.6</value></payment>"
    "<payment><id>1</id><import>P0001</import><count>140</count><value>1400</value>"
    "</payment></payments>";

// A Bill or CardDelivery request, the log lines it must write, and whether it passes.
struct TListCase {
  const char* Label;
  std::string Request;
  // Lines the request must log, in order; left empty for requests expected to log nothing.
  std::vector<std::string> LogLines = {};
  // True expects result 0 alone; false expects result 87 alone.
  bool Passes;
};

void PrintTo(const TListCase& c, std::ostream* out) {
  *out << c.Label;
}

class TListLogTest : public THandlerFixture, public ::testing::WithParamInterface<TListCase> {};

TEST_P(TListLogTest, LogsLineByLine) {
  const TListCase& c = GetParam();
  // Taken before the request, so only throws made while handling it are counted.
  const long throwsBefore = ThrowsOnThisThread();
  TParsedReply reply = HandleParsed(c.Request);
  // Load tools send such lists with every request: a refusal is no exception.
  EXPECT_EQ(ThrowsOnThisThread(), throwsBefore);
  // Log lines are compared whole and in order, so a list that stops at a bad entry must have
  // logged exactly the entries before it.
  EXPECT_EQ(Log(), c.LogLines);
  EXPECT_EQ(reply.Fields, std::vector<std::string>{c.Passes ? "result=0" : "result=87"});
  EXPECT_EQ(reply.UserData, "xyz");
}

// Wraps the items in an items element but appends payments as given, so payment text must bring
// its own payments element; pos 1 and user 2 come first.
std::string Bill(const std::string& items, const std::string& payments = "") {
  return MakeRequest("Bill", "<pos>1</pos><user>2</user><items>" + items + "</items>" + payments);
}

// An item logs as "item: " followed by its id, or its import when it has no id element, then its
// value and its num with an x. So the sample gives "item: # 100, 1.2, 5x", and its tax adds
// nothing. A payment logs its id or import, its value and, when given, its count. Entries are
// logged one by one until the first bad one, which gives result 87; nothing after it is logged,
// payments included. An empty id, value or count is bad. So is any element, text or comment in
// items other than item elements and blanks.
INSTANTIATE_TEST_SUITE_P(
    Items, TListLogTest,
    ::testing::Values(
        TListCase{.Label = "the client's Bill sample",
                  .Request = Bill(kSampleItem + kSampleItem, kSamplePayments),
                  .LogLines = {"item: # 100, 1.2, 5x", "item: # 100, 1.2, 5x", "payment: 1, 59.6",
                               "payment: 1, 1400, 140"},
                  .Passes = true},
        TListCase{.Label = "indented lists",
                  .Request = MakeRequest("Bill",
                                         "\r\n <items>\r\n  " + kSampleItem + "\r\n </items>\r\n"),
                  .LogLines = {"item: # 100, 1.2, 5x"},
                  .Passes = true},
        TListCase{.Label = "import when there is no id",
                  .Request = Bill("<item><import>abc</import><value>1</value><num>2</num></item>"),
                  .LogLines = {"item: abc, 1, 2x"},
                  .Passes = true},
        TListCase{.Label = "second item lacks num",
                  .Request = Bill(kSampleItem + "<item><id>2</id><value>1</value></item>",
                                  kSamplePayments),
                  .LogLines = {"item: # 100, 1.2, 5x"},
                  .Passes = false},
        TListCase{
            .Label = "empty id does not fall back to import",
            .Request = Bill("<item><id/><import>a</import><value>1</value><num>2</num></item>"),
            .Passes = false},
        TListCase{.Label = "neither id nor import",
                  .Request = Bill("<item><value>1</value><num>2</num></item>"),
                  .Passes = false},
        TListCase{.Label = "empty value",
                  .Request = Bill("<item><id>1</id><value/><num>2</num></item>"),
                  .Passes = false},
        TListCase{.Label = "another element in items",
                  .Request = Bill(kSampleItem + "<thing/>"),
                  .LogLines = {"item: # 100, 1.2, 5x"},
                  .Passes = false},
        TListCase{.Label = "text in items",
                  .Request = Bill(kSampleItem + "stray"),
                  .LogLines = {"item: # 100, 1.2, 5x"},
                  .Passes = false},
        TListCase{.Label = "comment in items",
                  .Request = Bill(kSampleItem + "<!-- note -->" + kSampleItem),
                  .LogLines = {"item: # 100, 1.2, 5x"},
                  .Passes = false},
        TListCase{.Label = "payment with empty count",
                  .Request = Bill("",
                                  "<payments><payment><id>1</id><value>2</value><count/>"
                                  "</payment></payments>"),
                  .Passes = false},
        TListCase{.Label = "payment with import only",
                  .Request = Bill("",
                                  "<payments><payment><import>P1</import><value>2</value>"
                                  "</payment></payments>"),
                  .LogLines = {"payment: P1, 2"},
                  .Passes = true},
        TListCase{.Label = "payment without value",
                  .Request = Bill("", "<payments><payment><id>1</id></payment></payments>"),
                  .Passes = false},
        TListCase{.Label = "no lists at all",
                  .Request = MakeRequest("Bill", "<pos>1</pos>"),
                  .Passes = true},
        TListCase{
            .Label = "CardDelivery logs items but not payments",
            .Request = MakeRequest("CardDelivery", kCard + "<items>" + kSampleItem + "</items>" +
                                                       "<payments><bad/></payments>"),
            .LogLines = {"item: # 100, 1.2, 5x"},
            .Passes = true},
        TListCase{.Label = "comment in an item's field is passed over",
                  .Request = Bill("<item><id><!-- c -->7</id><value>1</value><num>2</num></item>"),
                  .LogLines = {"item: 7, 1, 2x"},
                  .Passes = true},
        TListCase{.Label = "blanks after a comment in an item's field are no text",
                  .Request = Bill("<item><id>7</id><value><!-- c --> </value><num>2</num></item>"),
                  .Passes = false}),
    [](const auto& info) { return ParamName(info.param.Label); });

// Refusing the CardDelivery with result 1 still logs every item, so item logging does not wait on
// the answer.
TEST_F(THandlerFixture, CardDeliveryNotAllowedStillLogsItsItems) {
  SetChecked("CheckBox1", true);
  TParsedReply reply = HandleParsed(
      MakeRequest("CardDelivery", kCard + "<items>" + kSampleItem + kSampleItem + "</items>"));
  EXPECT_EQ(reply.Fields, TFields{"result=1"});
  EXPECT_EQ(Log(), (std::vector<std::string>{"item: # 100, 1.2, 5x", "item: # 100, 1.2, 5x"}));
}

// Parses the raw reply instead of using TParsedReply so the order of package's children can be
// checked: userdata last, parameters just before it.
TEST_F(THandlerFixture, UserDataComesLastAfterEveryField) {
  std::string reply = Handle(MakeRequest("External", kCard));
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(reply.c_str()));
  pugi::xml_node last = document.child("package").last_child();
  EXPECT_STREQ(last.name(), "userdata");
  EXPECT_STREQ(last.previous_sibling().name(), "parameters");
}

// The tab is read on every request, so a changed Edit17 shows in the very next GetCard reply.
TEST_F(THandlerFixture, TabChangesTakeEffectForTheNextRequest) {
  EXPECT_EQ(HandleParsed(MakeRequest("GetCard", "")).Fields.back(),
            "card=0009000000000000004D00000000B46B41FE");
  SetText("Edit17", "42");
  EXPECT_EQ(HandleParsed(MakeRequest("GetCard", "")).Fields.back(), "card=42");
}

}  // namespace
