// What each composer writes under parameters, read back from the text it
// returns, in both layouts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ComposeTestSupport.h"

using namespace compose_test;

namespace {

using TComposer = std::string (*)(const TComposeContext&);

// One row of the table: the composer to run, what to change in the default context before it runs,
// and the message name, version and flattened parameters the written text must read back as. The
// suites fill rows with designated initializers, which C++ requires in declaration order, so
// reordering these fields breaks every row.
struct TComposeCase {
  // Also becomes the gtest case name through CaseName, so each label must be unique within its
  // suite and made only of letters, digits or underscores.
  std::string Label;
  // A plain function pointer, so only free functions with exactly this signature fit; each
  // composer gets the prepared context and returns the whole request text.
  TComposer Compose;
  std::function<void(TComposeContext&)> Change = [](TComposeContext&) {};  // none: values at start
  // The message name exactly as ReadRequest reports it, compared as a string.
  std::string Message;
  // Kept as text and compared exactly; every row expects "1.0" except the CardInfo01 rows, where
  // the ComboBox3 pick decides it.
  std::string Version;
  std::string Parameters;  // FlattenChildren of parameters
};

// gtest finds this overload by argument-dependent lookup, because it sits in the same namespace as
// TComposeCase, and uses it to print the parameter in failure messages. Without it the row would
// be shown as raw bytes, which is useless for a struct holding a std::function.
void PrintTo(const TComposeCase& composeCase, std::ostream* out) {
  *out << composeCase.Label;
}

// Captures both strings by value because the returned function is stored in the test parameters
// and runs long after this call has returned. An empty text is how the rows model a cleared edit
// box; a text of blanks models a box holding only spaces.
std::function<void(TComposeContext&)> SetText(std::string control, std::string text) {
  return [=](TComposeContext& context) { context.Values.Texts[control] = text; };
}

// Joins two changes into one; nesting Both gives three or more, as ExternalOptionalsEmptied does
// with Edit30, Edit31 and Edit32.
std::function<void(TComposeContext&)> Both(std::function<void(TComposeContext&)> first,
                                           std::function<void(TComposeContext&)> second) {
  return [=](TComposeContext& context) {
    // The first change always runs before the second, so if both wrote the same key the second
    // would win; the rows here only combine changes to different keys.
    first(context);
    second(context);
  };
}

// Moves the choice of a pair of radio buttons to the second one.
std::function<void(TComposeContext&)> CheckSecond(std::string first, std::string second) {
  // Clears the first button as well as checking the second, so the context never shows both
  // buttons of the pair checked at once, whatever the default context had.
  return [=](TComposeContext& context) {
    context.Values.Checks[first] = false;
    context.Values.Checks[second] = true;
  };
}

// Picks an item of a drop-down list; the window passes the index and its text.
std::function<void(TComposeContext&)> Pick(std::string control, int index, std::string text) {
  // Sets both the index and the text, so a composer reading either one sees the same choice;
  // ExternalEmptyLockerItem picks index 0 with an empty text and expects the default parameters
  // back, nothing added.
  return [=](TComposeContext& context) {
    context.Values.Indexes[control] = index;
    context.Values.Texts[control] = text;
  };
}

// Replaces the clock the composer reads, so a row can pin times the composer derives from now,
// such as the dt stamps of the lockers in ExternalLockersBeforeMidnight.
std::function<void(TComposeContext&)> NowAt(TWireDateTime now) {
  return [=](TComposeContext& context) { context.Now = now; };
}

// kCardA and kCardB come from the support header; these two strings are the card parameter in the
// flattened form the reader returns.
const std::string kCardAText = std::string("card=") + kCardA;
const std::string kCardBText = std::string("card=") + kCardB;
// The start and end of the item issue window as the composer writes them from the default context;
// in every ItemIssue row they follow card, and emptying Edit5 drops datetimefrom.
const std::string kItemIssueDates =
    "datetimefrom=2007-09-17T09:50:00;datetimeto=2007-09-18T09:50:00";
// One item with a nested tax child, as flattened by the reader.
const std::string kSampleItem =
    "item(id=# 100;import=abc100;value=1.2;tax(id=1;import=T1;tax=20.0;value=0.2);num=5)";
// The same item twice, so a composer that writes only one item, or nests them wrongly, fails on
// the whole string.
const std::string kSampleItems = "items(" + kSampleItem + ";" + kSampleItem + ")";
// The second payment carries a count the first lacks, so both payment shapes are checked against
// one expected string.
const std::string kSamplePayments =
    "payments(payment(id=1;import=P0001;value=59.6);"
    "payment(id=1;import=P0001;count=140;value=1400))";

// Empty fixture: all data lives in the parameter and all checks in the single test body.
class ComposeCase : public testing::TestWithParam<TComposeCase> {};

// For each row, writes the request twice, once indented and once compact, and expects the same
// read-back both times. Since only the parsed result is compared, this shows that the layout
// choice changes whitespace only and never what the message holds.
TEST_P(ComposeCase, WritesTheTableInBothLayouts) {
  const TComposeCase& composeCase = GetParam();
  for (bool autoIndent : {true, false}) {
    SCOPED_TRACE(autoIndent ? "indented" : "compact");
    // A fresh default context on each pass, so the row's change and the layout of the first pass
    // cannot leak into the second.
    TComposeContext context = DefaultContext();
    // Runs before the layout is set, so the rows change only the inputs under test.
    composeCase.Change(context);
    // Set after the row's change so no row can override the layout being tested; checked means
    // indented.
    context.Values.Checks["CheckBox1"] = autoIndent;
    std::string text = composeCase.Compose(context);
    // Compared through the parsed form rather than raw text, so indentation and line breaks never
    // affect the assertions below.
    TReadRequest read = ReadRequest(text);
    EXPECT_EQ(read.Name, composeCase.Message);
    EXPECT_EQ(read.Version, composeCase.Version);
    // Nesting, order and empty values all count here, e.g. "card=" differs from a missing card
    // key.
    EXPECT_EQ(read.Parameters, composeCase.Parameters);
    // Every composer must write exactly these three children under the package, in this order.
    EXPECT_EQ(read.PackageChildren, "header,parameters,userdata");
    // No row changes the user data, so each composer must pass through the same value it gets from
    // the default context.
    EXPECT_EQ(read.UserData, "xyz");
  }
}

// Turns the label into the suffix of the test name, e.g.
// Sales/ComposeCase.WritesTheTableInBothLayouts/ItemIssueDefaults, so a failing row can be found
// and filtered by name.
std::string CaseName(const testing::TestParamInfo<TComposeCase>& info) {
  return info.param.Label;
}

// Sales messages. The rows fix which cleared fields vanish and which stay: an empty pos or user
// drops its key, while an empty item or card stays as "item=" or "card=". Text of blanks is never
// trimmed, so "  " in Edit7 gives "pos=  ". Setting Edit33 appends issuedevice and mode after
// param. ItemIssueAfternoonIsHour13 feeds "01.02.2008 13:05:09" in day.month.year form and expects
// 2008-02-01T13:05:09, the hour kept as 13.
INSTANTIATE_TEST_SUITE_P(
    Sales, ComposeCase,
    testing::Values(
        TComposeCase{.Label = "ItemIssueDefaults",
                     .Compose = ComposeItemIssue,
                     .Message = "ItemIssue",
                     .Version = "1.0",
                     .Parameters = "pos=1;user=2;item=# 100;" + kCardAText + ";" + kItemIssueDates},
        TComposeCase{.Label = "ItemIssuePosEmptied",
                     .Compose = ComposeItemIssue,
                     .Change = SetText("Edit7", ""),
                     .Message = "ItemIssue",
                     .Version = "1.0",
                     .Parameters = "user=2;item=# 100;" + kCardAText + ";" + kItemIssueDates},
        TComposeCase{.Label = "ItemIssueUserEmptied",
                     .Compose = ComposeItemIssue,
                     .Change = SetText("Edit8", ""),
                     .Message = "ItemIssue",
                     .Version = "1.0",
                     .Parameters = "pos=1;item=# 100;" + kCardAText + ";" + kItemIssueDates},
        TComposeCase{.Label = "ItemIssueItemAndCardEmptied",
                     .Compose = ComposeItemIssue,
                     .Change = Both(SetText("Edit3", ""), SetText("Edit4", "")),
                     .Message = "ItemIssue",
                     .Version = "1.0",
                     .Parameters = "pos=1;user=2;item=;card=;" + kItemIssueDates},
        TComposeCase{.Label = "ItemIssueBlanksKept",
                     .Compose = ComposeItemIssue,
                     .Change = Both(SetText("Edit7", "  "), SetText("Edit34", " ")),
                     .Message = "ItemIssue",
                     .Version = "1.0",
                     .Parameters = "pos=  ;user=2;item=# 100;" + kCardAText + ";" +
                                   kItemIssueDates + ";param= "},
        TComposeCase{.Label = "ItemIssueWristbandIssuerAfterParam",
                     .Compose = ComposeItemIssue,
                     .Change = Both(SetText("Edit33", "7"), SetText("Edit34", "x")),
                     .Message = "ItemIssue",
                     .Version = "1.0",
                     .Parameters = "pos=1;user=2;item=# 100;" + kCardAText + ";" + kItemIssueDates +
                                   ";param=x;issuedevice=7;mode=WristbandIssuer"},
        TComposeCase{.Label = "ItemIssueFromEmptied",
                     .Compose = ComposeItemIssue,
                     .Change = SetText("Edit5", ""),
                     .Message = "ItemIssue",
                     .Version = "1.0",
                     .Parameters = "pos=1;user=2;item=# 100;" + kCardAText +
                                   ";datetimeto=2007-09-18T09:50:00"},
        TComposeCase{.Label = "ItemIssueAfternoonIsHour13",
                     .Compose = ComposeItemIssue,
                     .Change = Both(SetText("Edit5", ""), SetText("Edit6", "01.02.2008 13:05:09")),
                     .Message = "ItemIssue",
                     .Version = "1.0",
                     .Parameters = "pos=1;user=2;item=# 100;" + kCardAText +
                                   ";datetimeto=2008-02-01T13:05:09"},
        TComposeCase{.Label = "TicketsEraseDefaults",
                     .Compose = ComposeTicketsErase,
                     .Message = "TicketsErase",
                     .Version = "1.0",
                     .Parameters = kCardAText},
        TComposeCase{.Label = "TicketsEraseCardEmptied",
                     .Compose = ComposeTicketsErase,
                     .Change = SetText("Edit10", ""),
                     .Message = "TicketsErase",
                     .Version = "1.0",
                     .Parameters = "card="},
        TComposeCase{.Label = "ExitDefaults",
                     .Compose = ComposeExit,
                     .Message = "Exit",
                     .Version = "1.0",
                     .Parameters = kCardAText + ";exit=allow"},
        TComposeCase{.Label = "ExitDeny",
                     .Compose = ComposeExit,
                     .Change = CheckSecond("RadioButton1", "RadioButton2"),
                     .Message = "Exit",
                     .Version = "1.0",
                     .Parameters = kCardAText + ";exit=deny"},
        TComposeCase{.Label = "ExitCardEmptied",
                     .Compose = ComposeExit,
                     .Change = SetText("Edit12", ""),
                     .Message = "Exit",
                     .Version = "1.0",
                     .Parameters = "card=;exit=allow"},
        TComposeCase{.Label = "BillDefaults",
                     .Compose = ComposeBill,
                     .Message = "Bill",
                     .Version = "1.0",
                     .Parameters = "pos=1;user=2;" + kSampleItems + ";" + kSamplePayments},
        TComposeCase{.Label = "BillPosAndUserEmptied",
                     .Compose = ComposeBill,
                     .Change = Both(SetText("Edit9", ""), SetText("Edit11", "")),
                     .Message = "Bill",
                     .Version = "1.0",
                     .Parameters = kSampleItems + ";" + kSamplePayments},
        TComposeCase{.Label = "CardDeliveryDefaults",
                     .Compose = ComposeCardDelivery,
                     .Message = "CardDelivery",
                     .Version = "1.0",
                     .Parameters = "pos=1;user=2;" + kCardAText + ";" + kSampleItems},
        TComposeCase{.Label = "CardDeliveryPosEmptiedCardEmptied",
                     .Compose = ComposeCardDelivery,
                     .Change = Both(SetText("Edit13", ""), SetText("Edit15", "")),
                     .Message = "CardDelivery",
                     .Version = "1.0",
                     .Parameters = "user=2;card=;" + kSampleItems}),
    CaseName);

// Card and device messages. CardInfo01 defaults to version 1.3; picking item 1, "1.1", of
// ComboBox3 changes only the version, not the parameters. The radio pairs flip blacklist and
// whitelist from add to remove. For GetCard an empty pos or device drops its key, an empty timeout
// stays as "timeout=", and issuecount appears only once Edit36 holds text, even a single blank.
INSTANTIATE_TEST_SUITE_P(
    Cards, ComposeCase,
    testing::Values(TComposeCase{.Label = "CardInfoDefaults",
                                 .Compose = ComposeCardInfo,
                                 .Message = "CardInfo",
                                 .Version = "1.0",
                                 .Parameters = kCardAText},
                    TComposeCase{.Label = "CardInfoCardEmptied",
                                 .Compose = ComposeCardInfo,
                                 .Change = SetText("Edit18", ""),
                                 .Message = "CardInfo",
                                 .Version = "1.0",
                                 .Parameters = "card="},
                    TComposeCase{.Label = "CardInfo01Defaults",
                                 .Compose = ComposeCardInfo01,
                                 .Message = "CardInfo01",
                                 .Version = "1.3",
                                 .Parameters = kCardBText},
                    TComposeCase{.Label = "CardInfo01Version11",
                                 .Compose = ComposeCardInfo01,
                                 .Change = Pick("ComboBox3", 1, "1.1"),
                                 .Message = "CardInfo01",
                                 .Version = "1.1",
                                 .Parameters = kCardBText},
                    TComposeCase{.Label = "CardInfo01CardEmptied",
                                 .Compose = ComposeCardInfo01,
                                 .Change = SetText("Edit20", ""),
                                 .Message = "CardInfo01",
                                 .Version = "1.3",
                                 .Parameters = "card="},
                    TComposeCase{.Label = "CardInfo02Defaults",
                                 .Compose = ComposeCardInfo02,
                                 .Message = "CardInfo02",
                                 .Version = "1.0",
                                 .Parameters = kCardBText},
                    TComposeCase{.Label = "CardInfo02CardEmptied",
                                 .Compose = ComposeCardInfo02,
                                 .Change = SetText("Edit23", ""),
                                 .Message = "CardInfo02",
                                 .Version = "1.0",
                                 .Parameters = "card="},
                    TComposeCase{.Label = "RepairDefaults",
                                 .Compose = ComposeRepair,
                                 .Message = "Repair",
                                 .Version = "1.0",
                                 .Parameters = kCardBText},
                    TComposeCase{.Label = "RepairCardEmptied",
                                 .Compose = ComposeRepair,
                                 .Change = SetText("Edit22", ""),
                                 .Message = "Repair",
                                 .Version = "1.0",
                                 .Parameters = "card="},
                    TComposeCase{.Label = "BlackListDefaults",
                                 .Compose = ComposeBlackList,
                                 .Message = "BlackList",
                                 .Version = "1.0",
                                 .Parameters = kCardAText + ";blacklist=add"},
                    TComposeCase{.Label = "BlackListRemove",
                                 .Compose = ComposeBlackList,
                                 .Change = CheckSecond("RadioButton3", "RadioButton4"),
                                 .Message = "BlackList",
                                 .Version = "1.0",
                                 .Parameters = kCardAText + ";blacklist=remove"},
                    TComposeCase{.Label = "BlackListCardEmptied",
                                 .Compose = ComposeBlackList,
                                 .Change = SetText("Edit19", ""),
                                 .Message = "BlackList",
                                 .Version = "1.0",
                                 .Parameters = "card=;blacklist=add"},
                    TComposeCase{.Label = "WhiteListDefaults",
                                 .Compose = ComposeWhiteList,
                                 .Message = "WhiteList",
                                 .Version = "1.0",
                                 .Parameters = kCardAText + ";whitelist=add"},
                    TComposeCase{.Label = "WhiteListRemove",
                                 .Compose = ComposeWhiteList,
                                 .Change = CheckSecond("RadioButton5", "RadioButton6"),
                                 .Message = "WhiteList",
                                 .Version = "1.0",
                                 .Parameters = kCardAText + ";whitelist=remove"},
                    TComposeCase{.Label = "DisableDefaults",
                                 .Compose = ComposeDisable,
                                 .Message = "Disable",
                                 .Version = "1.0",
                                 .Parameters = kCardAText + ";refund=disable"},
                    TComposeCase{.Label = "DisableCardEmptied",
                                 .Compose = ComposeDisable,
                                 .Change = SetText("Edit21", ""),
                                 .Message = "Disable",
                                 .Version = "1.0",
                                 .Parameters = "card=;refund=disable"},
                    TComposeCase{.Label = "GetCardDefaults",
                                 .Compose = ComposeGetCard,
                                 .Message = "GetCard",
                                 .Version = "1.0",
                                 .Parameters = "pos=4;device=550;timeout=5000"},
                    TComposeCase{.Label = "GetCardIssueCount",
                                 .Compose = ComposeGetCard,
                                 .Change = SetText("Edit36", "3"),
                                 .Message = "GetCard",
                                 .Version = "1.0",
                                 .Parameters = "pos=4;device=550;timeout=5000;issuecount=3"},
                    TComposeCase{.Label = "GetCardPosAndDeviceEmptied",
                                 .Compose = ComposeGetCard,
                                 .Change = Both(SetText("Edit24", ""), SetText("Edit25", "")),
                                 .Message = "GetCard",
                                 .Version = "1.0",
                                 .Parameters = "timeout=5000"},
                    TComposeCase{.Label = "GetCardTimeoutEmptied",
                                 .Compose = ComposeGetCard,
                                 .Change = SetText("Edit26", ""),
                                 .Message = "GetCard",
                                 .Version = "1.0",
                                 .Parameters = "pos=4;device=550;timeout="},
                    TComposeCase{.Label = "GetCardBlanksKept",
                                 .Compose = ComposeGetCard,
                                 .Change = SetText("Edit36", " "),
                                 .Message = "GetCard",
                                 .Version = "1.0",
                                 .Parameters = "pos=4;device=550;timeout=5000;issuecount= "}),
    CaseName);

// Locker messages. Key order differs: Unlock writes locker before location, LockerInfo writes
// location before locker, and in both an empty location drops its key while an empty locker stays
// as "locker=". LockersInfo with nothing set writes a parameters element with no children, so its
// flattened form is the empty string; a blank location is kept as "location= ".
INSTANTIATE_TEST_SUITE_P(Lockers, ComposeCase,
                         testing::Values(TComposeCase{.Label = "UnlockDefaults",
                                                      .Compose = ComposeUnlock,
                                                      .Message = "Unlock",
                                                      .Version = "1.0",
                                                      .Parameters = "locker=1234;location=1"},
                                         TComposeCase{.Label = "UnlockLocationEmptied",
                                                      .Compose = ComposeUnlock,
                                                      .Change = SetText("Edit17", ""),
                                                      .Message = "Unlock",
                                                      .Version = "1.0",
                                                      .Parameters = "locker=1234"},
                                         TComposeCase{.Label = "UnlockLockerEmptied",
                                                      .Compose = ComposeUnlock,
                                                      .Change = SetText("Edit16", ""),
                                                      .Message = "Unlock",
                                                      .Version = "1.0",
                                                      .Parameters = "locker=;location=1"},
                                         TComposeCase{.Label = "LockerInfoDefaults",
                                                      .Compose = ComposeLockerInfo,
                                                      .Message = "LockerInfo",
                                                      .Version = "1.0",
                                                      .Parameters = "location=1;locker=31"},
                                         TComposeCase{.Label = "LockerInfoLocationEmptied",
                                                      .Compose = ComposeLockerInfo,
                                                      .Change = SetText("Edit37", ""),
                                                      .Message = "LockerInfo",
                                                      .Version = "1.0",
                                                      .Parameters = "locker=31"},
                                         TComposeCase{.Label = "LockerInfoLockerEmptied",
                                                      .Compose = ComposeLockerInfo,
                                                      .Change = SetText("Edit38", ""),
                                                      .Message = "LockerInfo",
                                                      .Version = "1.0",
                                                      .Parameters = "location=1;locker="},
                                         TComposeCase{.Label = "LockersInfoDefaultsEmptyParameters",
                                                      .Compose = ComposeLockersInfo,
                                                      .Message = "LockersInfo",
                                                      .Version = "1.0",
                                                      .Parameters = ""},
                                         TComposeCase{.Label = "LockersInfoLocation",
                                                      .Compose = ComposeLockersInfo,
                                                      .Change = SetText("Edit39", "2"),
                                                      .Message = "LockersInfo",
                                                      .Version = "1.0",
                                                      .Parameters = "location=2"},
                                         TComposeCase{.Label = "LockersInfoBlankLocation",
                                                      .Compose = ComposeLockersInfo,
                                                      .Change = SetText("Edit39", " "),
                                                      .Message = "LockersInfo",
                                                      .Version = "1.0",
                                                      .Parameters = "location= "}),
                         CaseName);

// What ComposeExternal writes when nothing changes: card, the three fields that Edit30 to Edit32
// can clear, then direction from the RadioButton7 and RadioButton8 pair. Most External rows append
// to this string.
const std::string kExternalDefaults =
    kCardAText + ";quota=12abc;iddevice=332;idpassage=2;direction=entrance";

// The fixed body ComposeExternalDeliveryPost writes; no row changes its inputs, so this string
// alone pins it. The id "# 105" is split across two adjacent literals, which join with no gap.
const std::string kDeliveryPost =
    "pos=1;user=2;doc=1/2005/123456;id=ABC123;items("
    "item(id=# 100;export=abc100;price=2.4;discount(id=2;rate=50;export=d2;value=1.2);value=1.2;"
    "tax(id=1;rate=20.0;export=T1;value=0.2);num=5);"
    "item(id=# "
    "105;export=abc105;price=1085;value=1085;tax(id=2;export=T2;tax=8.5;value=85);num=2))";

// The fixed body ComposeBarcode writes, with a nested document holding a head and two items; like
// kDeliveryPost no row changes it.
const std::string kBarcode =
    "barcode=ABCD1234EF56AB78;value=7.5;document("
    "head(documenttype=sale;pos(id=1;export=M01);year=2006;doc_id=10123;inv_id=10100;"
    "dt=2007-09-17T09:50:00;user=2);"
    "items(item(id=A00200123;export=ABC123;value=5);item(id=A00200125;export=ABC125;value=2.5)))";

// External messages. ComboBox1 text lists lockers split by ", ", each written as a locker with
// location 1 and a dt one hour further back per entry: 08:50 then 07:50 on the default clock. With
// now pinned at 2008-03-01 00:30 the stamps become 2008-02-29T23:30 and 22:30, crossing midnight,
// month end and leap day. wbc always follows lockers, even when ComboBox2 is picked first.
// Clearing Edit30 to Edit32 drops quota, iddevice and idpassage; clearing card keeps "card=".
INSTANTIATE_TEST_SUITE_P(
    External, ComposeCase,
    testing::Values(
        TComposeCase{.Label = "ExternalDefaults",
                     .Compose = ComposeExternal,
                     .Message = "External",
                     .Version = "1.0",
                     .Parameters = kExternalDefaults},
        TComposeCase{
            .Label = "ExternalExit",
            .Compose = ComposeExternal,
            .Change = CheckSecond("RadioButton7", "RadioButton8"),
            .Message = "External",
            .Version = "1.0",
            .Parameters = kCardAText + ";quota=12abc;iddevice=332;idpassage=2;direction=exit"},
        TComposeCase{.Label = "ExternalOptionalsEmptied",
                     .Compose = ComposeExternal,
                     .Change = Both(Both(SetText("Edit30", ""), SetText("Edit31", "")),
                                    SetText("Edit32", "")),
                     .Message = "External",
                     .Version = "1.0",
                     .Parameters = kCardAText + ";direction=entrance"},
        TComposeCase{.Label = "ExternalCardEmptied",
                     .Compose = ComposeExternal,
                     .Change = SetText("Edit29", ""),
                     .Message = "External",
                     .Version = "1.0",
                     .Parameters = "card=;quota=12abc;iddevice=332;idpassage=2;direction=entrance"},
        TComposeCase{.Label = "ExternalEmptyLockerItem",
                     .Compose = ComposeExternal,
                     .Change = Pick("ComboBox1", 0, ""),
                     .Message = "External",
                     .Version = "1.0",
                     .Parameters = kExternalDefaults},
        TComposeCase{.Label = "ExternalOneLocker",
                     .Compose = ComposeExternal,
                     .Change = Pick("ComboBox1", 1, "1234"),
                     .Message = "External",
                     .Version = "1.0",
                     .Parameters = kExternalDefaults + ";lockers(locker(location=1;number=1234;"
                                                       "dt=2007-09-17T08:50:00))"},
        TComposeCase{.Label = "ExternalTwoLockers",
                     .Compose = ComposeExternal,
                     .Change = Pick("ComboBox1", 2, "1234, 5678"),
                     .Message = "External",
                     .Version = "1.0",
                     .Parameters = kExternalDefaults +
                                   ";lockers(locker(location=1;number=1234;dt=2007-09-17T08:50:00);"
                                   "locker(location=1;number=5678;dt=2007-09-17T07:50:00))"},
        TComposeCase{.Label = "ExternalLockersBeforeMidnight",
                     .Compose = ComposeExternal,
                     .Change = Both(Pick("ComboBox1", 2, "1234, 5678"),
                                    NowAt({.Year = 2008, .Month = 3, .Day = 1, .Minute = 30})),
                     .Message = "External",
                     .Version = "1.0",
                     .Parameters = kExternalDefaults +
                                   ";lockers(locker(location=1;number=1234;dt=2008-02-29T23:30:00);"
                                   "locker(location=1;number=5678;dt=2008-02-29T22:30:00))"},
        TComposeCase{.Label = "ExternalEmptyWbcItem",
                     .Compose = ComposeExternal,
                     .Change = Pick("ComboBox2", 0, ""),
                     .Message = "External",
                     .Version = "1.0",
                     .Parameters = kExternalDefaults},
        TComposeCase{.Label = "ExternalWbcWarning",
                     .Compose = ComposeExternal,
                     .Change = Pick("ComboBox2", 1, "Warning"),
                     .Message = "External",
                     .Version = "1.0",
                     .Parameters = kExternalDefaults + ";wbc(state=warning)"},
        TComposeCase{.Label = "ExternalWbcAlarmAfterLockers",
                     .Compose = ComposeExternal,
                     .Change = Both(Pick("ComboBox2", 2, "Alarm"), Pick("ComboBox1", 1, "1234")),
                     .Message = "External",
                     .Version = "1.0",
                     .Parameters = kExternalDefaults +
                                   ";lockers(locker(location=1;number=1234;dt=2007-09-17T08:50:00))"
                                   ";wbc(state=alarm)"},
        TComposeCase{.Label = "ExternalDeliveryInfoDefaults",
                     .Compose = ComposeExternalDeliveryInfo,
                     .Message = "ExternalDeliveryInfo",
                     .Version = "1.0",
                     .Parameters = "querydata=H1.315"},
        TComposeCase{.Label = "ExternalDeliveryInfoEmptied",
                     .Compose = ComposeExternalDeliveryInfo,
                     .Change = SetText("Edit27", ""),
                     .Message = "ExternalDeliveryInfo",
                     .Version = "1.0",
                     .Parameters = "querydata="},
        TComposeCase{.Label = "ExternalDeliveryPostFixed",
                     .Compose = ComposeExternalDeliveryPost,
                     .Message = "ExternalDeliveryPost",
                     .Version = "1.0",
                     .Parameters = kDeliveryPost},
        TComposeCase{.Label = "BarcodeFixed",
                     .Compose = ComposeBarcode,
                     .Message = "Barcode",
                     .Version = "1.0",
                     .Parameters = kBarcode}),
    CaseName);

}  // namespace
