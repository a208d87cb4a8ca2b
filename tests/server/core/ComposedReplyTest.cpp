#include <functional>

#include "HandlerFixture.h"

namespace {

using TFields = std::vector<std::string>;
const std::string kCard = "<card>0009000000000000004D0000000034CB3EFE</card>";
const std::string kEntrance = "2007-11-19T09:50:00";

// Tab values to set, a request, and the reply fields it must get.
struct TComposeCase {
  const char* Label;
  std::function<void(THandlerFixture&)> Arrange;
  std::string Request;
  TFields Fields;
};

void PrintTo(const TComposeCase& c, std::ostream* out) { *out << c.Label; }

class TComposeTest : public THandlerFixture, public ::testing::WithParamInterface<TComposeCase> {};

TEST_P(TComposeTest, ComposesTheFields) {
  const TComposeCase& c = GetParam();
  if (c.Arrange) c.Arrange(*this);
  TParsedReply reply = HandleParsed(c.Request);
  EXPECT_EQ(reply.Name, "Result");
  EXPECT_EQ(reply.Version, "1.0");
  EXPECT_EQ(reply.Fields, c.Fields);
  EXPECT_EQ(reply.UserData, "xyz");
}

auto Texts(std::vector<std::pair<std::string, std::string>> texts) {
  return [texts](THandlerFixture& f) {
    for (const auto& [name, text] : texts) f.SetText(name, text);
  };
}
auto Checks(std::vector<std::pair<std::string, bool>> checks) {
  return [checks](THandlerFixture& f) {
    for (const auto& [name, on] : checks) f.SetChecked(name, on);
  };
}
// Exactly one of the six External radio buttons checked.
auto Radio(int checked) {
  return [checked](THandlerFixture& f) {
    for (int i = 1; i <= 6; ++i)
      f.SetChecked("RadioButton" + std::to_string(i), i == checked);
  };
}

const TFields kCardInfo01Defaults = {
    "result=0",           "used/count=1",         "charge/minutes=23",
    "charge/entrance=" + kEntrance, "charge/item=123030",   "refund/minutes=45",
    "refund/entrance=" + kEntrance, "refund/item=456060",   "lockers/locker/number=1234",
    "lockers/locker/dt=" + kEntrance, "lockers/locker/location=1", "lockers/locker/number=5678",
    "lockers/locker/dt=" + kEntrance};

INSTANTIATE_TEST_SUITE_P(
    CardInfo01, TComposeTest,
    ::testing::Values(
        TComposeCase{"defaults", nullptr, MakeRequest("CardInfo01", kCard), kCardInfo01Defaults},
        TComposeCase{"all four boxes cleared",
                     Checks({{"CheckBox2", false}, {"CheckBox3", false}, {"CheckBox4", false},
                             {"CheckBox5", false}}),
                     MakeRequest("CardInfo01", kCard), {"result=0"}},
        TComposeCase{"lockers checked, both numbers empty",
                     [](THandlerFixture& f) {
                       Checks({{"CheckBox2", false}, {"CheckBox3", false}, {"CheckBox4", false}})(f);
                       Texts({{"Edit9", ""}, {"Edit12", ""}})(f);
                     },
                     MakeRequest("CardInfo01", kCard), {"result=0", "lockers="}},
        TComposeCase{"fields as typed, blanks kept, second location when given",
                     [](THandlerFixture& f) {
                       Checks({{"CheckBox3", false}, {"CheckBox4", false}})(f);
                       Texts({{"Edit5", " 7 "}, {"Edit9", ""}, {"Edit12", "a<b"},
                              {"Edit13", ""}, {"Edit14", " "}})(f);
                     },
                     MakeRequest("CardInfo01", kCard),
                     {"result=0", "used/count= 7 ", "lockers/locker/number=a<b",
                      "lockers/locker/dt=", "lockers/locker/location= "}},
        TComposeCase{"failing a check gets none of the fields", nullptr,
                     MakeRequest("CardInfo01", "<pos>x</pos>" + kCard), {"result=87"}}));

INSTANTIATE_TEST_SUITE_P(
    External, TComposeTest,
    ::testing::Values(
        TComposeCase{"defaults", nullptr, MakeRequest("External", kCard),
                     {"result=0", "balance=25.45", "limit=60.00", "action=allow"}},
        TComposeCase{"both PIN boxes, no pin", Checks({{"CheckBox6", true}, {"CheckBox7", true}}),
                     MakeRequest("External", kCard),
                     {"result=0", "balance=25.45", "limit=60.00", "action=pin 4 request"}},
        TComposeCase{"both PIN boxes, with pin", Checks({{"CheckBox6", true}, {"CheckBox7", true}}),
                     MakeRequest("External", kCard + "<pin/>"),
                     {"result=0", "balance=25.45", "limit=60.00", "action=allow"}},
        TComposeCase{"first PIN box only", Checks({{"CheckBox6", true}}),
                     MakeRequest("External", kCard),
                     {"result=0", "balance=25.45", "limit=60.00", "action=pin request"}},
        TComposeCase{"empty balance", Texts({{"Edit15", ""}}), MakeRequest("External", kCard),
                     {"result=0", "limit=60.00", "action=allow"}},
        TComposeCase{"blank limit is written", Texts({{"Edit15", ""}, {"Edit16", " "}}),
                     MakeRequest("External", kCard), {"result=0", "limit= ", "action=allow"}},
        TComposeCase{"Deny", Radio(2), MakeRequest("External", kCard),
                     {"result=0", "balance=25.45", "limit=60.00", "action=deny"}},
        TComposeCase{"Capture", Radio(3), MakeRequest("External", kCard),
                     {"result=0", "balance=25.45", "limit=60.00", "action=capture"}},
        TComposeCase{"Change", Radio(4), MakeRequest("External", kCard),
                     {"result=0", "balance=25.45", "limit=60.00", "action=change"}},
        TComposeCase{"Allow Only Signal", Radio(5), MakeRequest("External", kCard),
                     {"result=0", "balance=25.45", "limit=60.00", "action=allowonlysignal"}},
        TComposeCase{"Capture Only Signal", Radio(6), MakeRequest("External", kCard),
                     {"result=0", "balance=25.45", "limit=60.00", "action=captureonlysignal"}}));

INSTANTIATE_TEST_SUITE_P(
    ResultCodes, TComposeTest,
    ::testing::Values(
        TComposeCase{"GetCard defaults", nullptr, MakeRequest("GetCard", "<pos>4</pos>"),
                     {"result=0", "card=0009000000000000004D00000000B46B41FE"}},
        TComposeCase{"GetCard empty card", Texts({{"Edit17", ""}}), MakeRequest("GetCard", ""),
                     {"result=0", "card="}},
        TComposeCase{"LockerUserKey minus five", Texts({{"Edit19", "-5"}}),
                     MakeRequest("LockerUserKey", ""), {"result=-5"}},
        TComposeCase{"LockerUserKey hexadecimal", Texts({{"Edit19", "0x10"}}),
                     MakeRequest("LockerUserKey", ""), {"result=16"}},
        TComposeCase{"LockerUserKey no number", Texts({{"Edit19", "abc"}}),
                     MakeRequest("LockerUserKey", ""), {"result=0"}},
        TComposeCase{"LockerUserKey failing a check", Texts({{"Edit19", "5"}}),
                     MakeRequest("LockerUserKey", "<pos>x</pos>"), {"result=87"}},
        TComposeCase{"CardDelivery payment not allowed", Checks({{"CheckBox1", true}}),
                     MakeRequest("CardDelivery", kCard), {"result=1"}},
        TComposeCase{"CardDelivery allowed", nullptr, MakeRequest("CardDelivery", kCard),
                     {"result=0"}}));

// The fixed sample item and payments that the client sends.
const std::string kSampleItem =
    "<item><id># 100</id><import>abc100</import><value>1.2</value><tax><id>1</id>"
    "<import>T1</import><tax>20.0</tax><value>0.2</value></tax><num>5</num></item>";
const std::string kSamplePayments =
    "<payments><payment><id>1</id><import>P0001</import><value>59.6</value></payment>"
    "<payment><id>1</id><import>P0001</import><count>140</count><value>1400</value>"
    "</payment></payments>";

// A Bill or CardDelivery request, the log lines it must write, and whether it passes.
struct TListCase {
  const char* Label;
  std::string Request;
  std::vector<std::string> Lines;
  bool Passes;
};

void PrintTo(const TListCase& c, std::ostream* out) { *out << c.Label; }

class TListLogTest : public THandlerFixture, public ::testing::WithParamInterface<TListCase> {};

TEST_P(TListLogTest, LogsLineByLine) {
  const TListCase& c = GetParam();
  TParsedReply reply = HandleParsed(c.Request);
  EXPECT_EQ(Log(), c.Lines);
  EXPECT_EQ(reply.Fields, std::vector<std::string>{c.Passes ? "result=0" : "result=87"});
  EXPECT_EQ(reply.UserData, "xyz");
}

std::string Bill(const std::string& items, const std::string& payments = "") {
  return MakeRequest("Bill", "<pos>1</pos><user>2</user><items>" + items + "</items>" + payments);
}

INSTANTIATE_TEST_SUITE_P(
    Items, TListLogTest,
    ::testing::Values(
        TListCase{"the client's Bill sample", Bill(kSampleItem + kSampleItem, kSamplePayments),
                  {"item: # 100, 1.2, 5x", "item: # 100, 1.2, 5x", "payment: 1, 59.6",
                   "payment: 1, 1400, 140"},
                  true},
        TListCase{"indented lists",
                  MakeRequest("Bill", "\r\n <items>\r\n  " + kSampleItem + "\r\n </items>\r\n"),
                  {"item: # 100, 1.2, 5x"}, true},
        TListCase{"import when there is no id",
                  Bill("<item><import>abc</import><value>1</value><num>2</num></item>"),
                  {"item: abc, 1, 2x"}, true},
        TListCase{"second item lacks num",
                  Bill(kSampleItem + "<item><id>2</id><value>1</value></item>", kSamplePayments),
                  {"item: # 100, 1.2, 5x"}, false},
        TListCase{"empty id does not fall back to import",
                  Bill("<item><id/><import>a</import><value>1</value><num>2</num></item>"), {},
                  false},
        TListCase{"neither id nor import", Bill("<item><value>1</value><num>2</num></item>"), {},
                  false},
        TListCase{"empty value", Bill("<item><id>1</id><value/><num>2</num></item>"), {}, false},
        TListCase{"another element in items", Bill(kSampleItem + "<thing/>"),
                  {"item: # 100, 1.2, 5x"}, false},
        TListCase{"text in items", Bill(kSampleItem + "stray"), {"item: # 100, 1.2, 5x"}, false},
        TListCase{"comment in items", Bill(kSampleItem + "<!-- note -->" + kSampleItem),
                  {"item: # 100, 1.2, 5x"}, false},
        TListCase{"comment in an item's field is passed over",
                  Bill("<item><id><!-- c -->7</id><value>1</value><num>2</num></item>"),
                  {"item: 7, 1, 2x"}, true},
        TListCase{"blanks after a comment in an item's field are no text",
                  Bill("<item><id>7</id><value><!-- c --> </value><num>2</num></item>"), {},
                  false},
        TListCase{"payment with empty count",
                  Bill("", "<payments><payment><id>1</id><value>2</value><count/></payment>"
                           "</payments>"),
                  {}, false},
        TListCase{"payment with import only",
                  Bill("", "<payments><payment><import>P1</import><value>2</value></payment>"
                           "</payments>"),
                  {"payment: P1, 2"}, true},
        TListCase{"payment without value",
                  Bill("", "<payments><payment><id>1</id></payment></payments>"), {}, false},
        TListCase{"no lists at all", MakeRequest("Bill", "<pos>1</pos>"), {}, true},
        TListCase{"CardDelivery logs items but not payments",
                  MakeRequest("CardDelivery", kCard + "<items>" + kSampleItem + "</items>" +
                                                  "<payments><bad/></payments>"),
                  {"item: # 100, 1.2, 5x"}, true}));

TEST_F(THandlerFixture, CardDeliveryNotAllowedStillLogsItsItems) {
  SetChecked("CheckBox1", true);
  TParsedReply reply =
      HandleParsed(MakeRequest("CardDelivery", kCard + "<items>" + kSampleItem + kSampleItem +
                                                   "</items>"));
  EXPECT_EQ(reply.Fields, TFields{"result=1"});
  EXPECT_EQ(Log(), (std::vector<std::string>{"item: # 100, 1.2, 5x", "item: # 100, 1.2, 5x"}));
}

TEST_F(THandlerFixture, UserDataComesLastAfterEveryField) {
  std::string reply = Handle(MakeRequest("External", kCard));
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(reply.c_str()));
  pugi::xml_node last = document.child("package").last_child();
  EXPECT_STREQ(last.name(), "userdata");
  EXPECT_STREQ(last.previous_sibling().name(), "parameters");
}

TEST_F(THandlerFixture, TabChangesTakeEffectForTheNextRequest) {
  EXPECT_EQ(HandleParsed(MakeRequest("GetCard", "")).Fields.back(),
            "card=0009000000000000004D00000000B46B41FE");
  SetText("Edit17", "42");
  EXPECT_EQ(HandleParsed(MakeRequest("GetCard", "")).Fields.back(), "card=42");
}

}  // namespace
