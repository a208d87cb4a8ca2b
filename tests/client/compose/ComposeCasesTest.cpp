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

struct TComposeCase {
  std::string Label;
  TComposer Compose;
  std::function<void(TComposeContext&)> Change;
  std::string Name;
  std::string Version;
  std::string Parameters;  // FlattenChildren of parameters
};

void PrintTo(const TComposeCase& composeCase, std::ostream* out) { *out << composeCase.Label; }

std::function<void(TComposeContext&)> SetText(std::string control, std::string text) {
  return [=](TComposeContext& context) { context.Values.Texts[control] = text; };
}

std::function<void(TComposeContext&)> Both(std::function<void(TComposeContext&)> first,
                                           std::function<void(TComposeContext&)> second) {
  return [=](TComposeContext& context) {
    first(context);
    second(context);
  };
}

// Moves the choice of a pair of radio buttons to the second one.
std::function<void(TComposeContext&)> CheckSecond(std::string first, std::string second) {
  return [=](TComposeContext& context) {
    context.Values.Checks[first] = false;
    context.Values.Checks[second] = true;
  };
}

// Picks an item of a drop-down list; the window passes the index and its text.
std::function<void(TComposeContext&)> Pick(std::string control, int index, std::string text) {
  return [=](TComposeContext& context) {
    context.Values.Indexes[control] = index;
    context.Values.Texts[control] = text;
  };
}

std::function<void(TComposeContext&)> NowAt(TWireDateTime now) {
  return [=](TComposeContext& context) { context.Now = now; };
}

const std::function<void(TComposeContext&)> kNoChange = [](TComposeContext&) {};

const std::string kCardAText = std::string("card=") + kCardA;
const std::string kCardBText = std::string("card=") + kCardB;
const std::string kItemIssueDates =
    "datetimefrom=2007-09-17T09:50:00;datetimeto=2007-09-18T09:50:00";
const std::string kSampleItem =
    "item(id=# 100;import=abc100;value=1.2;tax(id=1;import=T1;tax=20.0;value=0.2);num=5)";
const std::string kSampleItems = "items(" + kSampleItem + ";" + kSampleItem + ")";
const std::string kSamplePayments =
    "payments(payment(id=1;import=P0001;value=59.6);"
    "payment(id=1;import=P0001;count=140;value=1400))";

class ComposeCase : public testing::TestWithParam<TComposeCase> {};

TEST_P(ComposeCase, WritesTheTableInBothLayouts) {
  const TComposeCase& composeCase = GetParam();
  for (bool autoIndent : {true, false}) {
    SCOPED_TRACE(autoIndent ? "indented" : "compact");
    TComposeContext context = DefaultContext();
    composeCase.Change(context);
    context.Values.Checks["CheckBox1"] = autoIndent;
    std::string text = composeCase.Compose(context);
    TReadRequest read = ReadRequest(text);
    EXPECT_EQ(read.Name, composeCase.Name);
    EXPECT_EQ(read.Version, composeCase.Version);
    EXPECT_EQ(read.Parameters, composeCase.Parameters);
    EXPECT_EQ(read.PackageChildren, "header,parameters,userdata");
    EXPECT_EQ(read.UserData, "xyz");
  }
}

std::string CaseName(const testing::TestParamInfo<TComposeCase>& info) { return info.param.Label; }

INSTANTIATE_TEST_SUITE_P(
    Sales, ComposeCase,
    testing::Values(
        TComposeCase{"ItemIssueDefaults", ComposeItemIssue, kNoChange, "ItemIssue", "1.0",
                     "pos=1;user=2;item=# 100;" + kCardAText + ";" + kItemIssueDates},
        TComposeCase{"ItemIssuePosEmptied", ComposeItemIssue, SetText("Edit7", ""), "ItemIssue",
                     "1.0", "user=2;item=# 100;" + kCardAText + ";" + kItemIssueDates},
        TComposeCase{"ItemIssueUserEmptied", ComposeItemIssue, SetText("Edit8", ""), "ItemIssue",
                     "1.0", "pos=1;item=# 100;" + kCardAText + ";" + kItemIssueDates},
        TComposeCase{"ItemIssueItemAndCardEmptied", ComposeItemIssue,
                     Both(SetText("Edit3", ""), SetText("Edit4", "")), "ItemIssue", "1.0",
                     "pos=1;user=2;item=;card=;" + kItemIssueDates},
        TComposeCase{"ItemIssueBlanksKept", ComposeItemIssue,
                     Both(SetText("Edit7", "  "), SetText("Edit34", " ")), "ItemIssue", "1.0",
                     "pos=  ;user=2;item=# 100;" + kCardAText + ";" + kItemIssueDates + ";param= "},
        TComposeCase{"ItemIssueWristbandIssuerAfterParam", ComposeItemIssue,
                     Both(SetText("Edit33", "7"), SetText("Edit34", "x")), "ItemIssue", "1.0",
                     "pos=1;user=2;item=# 100;" + kCardAText + ";" + kItemIssueDates +
                         ";param=x;issuedevice=7;mode=WristbandIssuer"},
        TComposeCase{"ItemIssueFromEmptied", ComposeItemIssue, SetText("Edit5", ""), "ItemIssue",
                     "1.0",
                     "pos=1;user=2;item=# 100;" + kCardAText + ";datetimeto=2007-09-18T09:50:00"},
        TComposeCase{"ItemIssueAfternoonIsHour13", ComposeItemIssue,
                     Both(SetText("Edit5", ""), SetText("Edit6", "01.02.2008 13:05:09")),
                     "ItemIssue", "1.0",
                     "pos=1;user=2;item=# 100;" + kCardAText + ";datetimeto=2008-02-01T13:05:09"},
        TComposeCase{"TicketsEraseDefaults", ComposeTicketsErase, kNoChange, "TicketsErase", "1.0",
                     kCardAText},
        TComposeCase{"TicketsEraseCardEmptied", ComposeTicketsErase, SetText("Edit10", ""),
                     "TicketsErase", "1.0", "card="},
        TComposeCase{"ExitDefaults", ComposeExit, kNoChange, "Exit", "1.0",
                     kCardAText + ";exit=allow"},
        TComposeCase{"ExitDeny", ComposeExit, CheckSecond("RadioButton1", "RadioButton2"), "Exit",
                     "1.0", kCardAText + ";exit=deny"},
        TComposeCase{"ExitCardEmptied", ComposeExit, SetText("Edit12", ""), "Exit", "1.0",
                     "card=;exit=allow"},
        TComposeCase{"BillDefaults", ComposeBill, kNoChange, "Bill", "1.0",
                     "pos=1;user=2;" + kSampleItems + ";" + kSamplePayments},
        TComposeCase{"BillPosAndUserEmptied", ComposeBill,
                     Both(SetText("Edit9", ""), SetText("Edit11", "")), "Bill", "1.0",
                     kSampleItems + ";" + kSamplePayments},
        TComposeCase{"CardDeliveryDefaults", ComposeCardDelivery, kNoChange, "CardDelivery", "1.0",
                     "pos=1;user=2;" + kCardAText + ";" + kSampleItems},
        TComposeCase{"CardDeliveryPosEmptiedCardEmptied", ComposeCardDelivery,
                     Both(SetText("Edit13", ""), SetText("Edit15", "")), "CardDelivery", "1.0",
                     "user=2;card=;" + kSampleItems}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Cards, ComposeCase,
    testing::Values(
        TComposeCase{"CardInfoDefaults", ComposeCardInfo, kNoChange, "CardInfo", "1.0", kCardAText},
        TComposeCase{"CardInfoCardEmptied", ComposeCardInfo, SetText("Edit18", ""), "CardInfo",
                     "1.0", "card="},
        TComposeCase{"CardInfo01Defaults", ComposeCardInfo01, kNoChange, "CardInfo01", "1.3",
                     kCardBText},
        TComposeCase{"CardInfo01Version11", ComposeCardInfo01, Pick("ComboBox3", 1, "1.1"),
                     "CardInfo01", "1.1", kCardBText},
        TComposeCase{"CardInfo01CardEmptied", ComposeCardInfo01, SetText("Edit20", ""),
                     "CardInfo01", "1.3", "card="},
        TComposeCase{"CardInfo02Defaults", ComposeCardInfo02, kNoChange, "CardInfo02", "1.0",
                     kCardBText},
        TComposeCase{"CardInfo02CardEmptied", ComposeCardInfo02, SetText("Edit23", ""),
                     "CardInfo02", "1.0", "card="},
        TComposeCase{"RepairDefaults", ComposeRepair, kNoChange, "Repair", "1.0", kCardBText},
        TComposeCase{"RepairCardEmptied", ComposeRepair, SetText("Edit22", ""), "Repair", "1.0",
                     "card="},
        TComposeCase{"BlackListDefaults", ComposeBlackList, kNoChange, "BlackList", "1.0",
                     kCardAText + ";blacklist=add"},
        TComposeCase{"BlackListRemove", ComposeBlackList,
                     CheckSecond("RadioButton3", "RadioButton4"), "BlackList", "1.0",
                     kCardAText + ";blacklist=remove"},
        TComposeCase{"BlackListCardEmptied", ComposeBlackList, SetText("Edit19", ""), "BlackList",
                     "1.0", "card=;blacklist=add"},
        TComposeCase{"WhiteListDefaults", ComposeWhiteList, kNoChange, "WhiteList", "1.0",
                     kCardAText + ";whitelist=add"},
        TComposeCase{"WhiteListRemove", ComposeWhiteList,
                     CheckSecond("RadioButton5", "RadioButton6"), "WhiteList", "1.0",
                     kCardAText + ";whitelist=remove"},
        TComposeCase{"DisableDefaults", ComposeDisable, kNoChange, "Disable", "1.0",
                     kCardAText + ";refund=disable"},
        TComposeCase{"DisableCardEmptied", ComposeDisable, SetText("Edit21", ""), "Disable", "1.0",
                     "card=;refund=disable"},
        TComposeCase{"GetCardDefaults", ComposeGetCard, kNoChange, "GetCard", "1.0",
                     "pos=4;device=550;timeout=5000"},
        TComposeCase{"GetCardIssueCount", ComposeGetCard, SetText("Edit36", "3"), "GetCard", "1.0",
                     "pos=4;device=550;timeout=5000;issuecount=3"},
        TComposeCase{"GetCardPosAndDeviceEmptied", ComposeGetCard,
                     Both(SetText("Edit24", ""), SetText("Edit25", "")), "GetCard", "1.0",
                     "timeout=5000"},
        TComposeCase{"GetCardTimeoutEmptied", ComposeGetCard, SetText("Edit26", ""), "GetCard",
                     "1.0", "pos=4;device=550;timeout="},
        TComposeCase{"GetCardBlanksKept", ComposeGetCard, SetText("Edit36", " "), "GetCard", "1.0",
                     "pos=4;device=550;timeout=5000;issuecount= "}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Lockers, ComposeCase,
    testing::Values(TComposeCase{"UnlockDefaults", ComposeUnlock, kNoChange, "Unlock", "1.0",
                                 "locker=1234;location=1"},
                    TComposeCase{"UnlockLocationEmptied", ComposeUnlock, SetText("Edit17", ""),
                                 "Unlock", "1.0", "locker=1234"},
                    TComposeCase{"UnlockLockerEmptied", ComposeUnlock, SetText("Edit16", ""),
                                 "Unlock", "1.0", "locker=;location=1"},
                    TComposeCase{"LockerInfoDefaults", ComposeLockerInfo, kNoChange, "LockerInfo",
                                 "1.0", "location=1;locker=31"},
                    TComposeCase{"LockerInfoLocationEmptied", ComposeLockerInfo,
                                 SetText("Edit37", ""), "LockerInfo", "1.0", "locker=31"},
                    TComposeCase{"LockerInfoLockerEmptied", ComposeLockerInfo,
                                 SetText("Edit38", ""), "LockerInfo", "1.0", "location=1;locker="},
                    TComposeCase{"LockersInfoDefaultsEmptyParameters", ComposeLockersInfo,
                                 kNoChange, "LockersInfo", "1.0", ""},
                    TComposeCase{"LockersInfoLocation", ComposeLockersInfo, SetText("Edit39", "2"),
                                 "LockersInfo", "1.0", "location=2"},
                    TComposeCase{"LockersInfoBlankLocation", ComposeLockersInfo,
                                 SetText("Edit39", " "), "LockersInfo", "1.0", "location= "}),
    CaseName);

const std::string kExternalDefaults =
    kCardAText + ";quota=12abc;iddevice=332;idpassage=2;direction=entrance";

const std::string kDeliveryPost =
    "pos=1;user=2;doc=1/2005/123456;id=ABC123;items("
    "item(id=# 100;export=abc100;price=2.4;discount(id=2;rate=50;export=d2;value=1.2);value=1.2;"
    "tax(id=1;rate=20.0;export=T1;value=0.2);num=5);"
    "item(id=# "
    "105;export=abc105;price=1085;value=1085;tax(id=2;export=T2;tax=8.5;value=85);num=2))";

const std::string kBarcode =
    "barcode=ABCD1234EF56AB78;value=7.5;document("
    "head(documenttype=sale;pos(id=1;export=M01);year=2006;doc_id=10123;inv_id=10100;"
    "dt=2007-09-17T09:50:00;user=2);"
    "items(item(id=A00200123;export=ABC123;value=5);item(id=A00200125;export=ABC125;value=2.5)))";

INSTANTIATE_TEST_SUITE_P(
    External, ComposeCase,
    testing::Values(
        TComposeCase{"ExternalDefaults", ComposeExternal, kNoChange, "External", "1.0",
                     kExternalDefaults},
        TComposeCase{"ExternalExit", ComposeExternal, CheckSecond("RadioButton7", "RadioButton8"),
                     "External", "1.0",
                     kCardAText + ";quota=12abc;iddevice=332;idpassage=2;direction=exit"},
        TComposeCase{
            "ExternalOptionalsEmptied", ComposeExternal,
            Both(Both(SetText("Edit30", ""), SetText("Edit31", "")), SetText("Edit32", "")),
            "External", "1.0", kCardAText + ";direction=entrance"},
        TComposeCase{"ExternalCardEmptied", ComposeExternal, SetText("Edit29", ""), "External",
                     "1.0", "card=;quota=12abc;iddevice=332;idpassage=2;direction=entrance"},
        TComposeCase{"ExternalEmptyLockerItem", ComposeExternal, Pick("ComboBox1", 0, ""),
                     "External", "1.0", kExternalDefaults},
        TComposeCase{
            "ExternalOneLocker", ComposeExternal, Pick("ComboBox1", 1, "1234"), "External", "1.0",
            kExternalDefaults + ";lockers(locker(location=1;number=1234;dt=2007-09-17T08:50:00))"},
        TComposeCase{"ExternalTwoLockers", ComposeExternal, Pick("ComboBox1", 2, "1234, 5678"),
                     "External", "1.0",
                     kExternalDefaults +
                         ";lockers(locker(location=1;number=1234;dt=2007-09-17T08:50:00);"
                         "locker(location=1;number=5678;dt=2007-09-17T07:50:00))"},
        TComposeCase{"ExternalLockersBeforeMidnight", ComposeExternal,
                     Both(Pick("ComboBox1", 2, "1234, 5678"), NowAt({2008, 3, 1, 0, 30, 0})),
                     "External", "1.0",
                     kExternalDefaults +
                         ";lockers(locker(location=1;number=1234;dt=2008-02-29T23:30:00);"
                         "locker(location=1;number=5678;dt=2008-02-29T22:30:00))"},
        TComposeCase{"ExternalEmptyWbcItem", ComposeExternal, Pick("ComboBox2", 0, ""), "External",
                     "1.0", kExternalDefaults},
        TComposeCase{"ExternalWbcWarning", ComposeExternal, Pick("ComboBox2", 1, "Warning"),
                     "External", "1.0", kExternalDefaults + ";wbc(state=warning)"},
        TComposeCase{
            "ExternalWbcAlarmAfterLockers", ComposeExternal,
            Both(Pick("ComboBox2", 2, "Alarm"), Pick("ComboBox1", 1, "1234")), "External", "1.0",
            kExternalDefaults +
                ";lockers(locker(location=1;number=1234;dt=2007-09-17T08:50:00));wbc(state=alarm)"},
        TComposeCase{"ExternalDeliveryInfoDefaults", ComposeExternalDeliveryInfo, kNoChange,
                     "ExternalDeliveryInfo", "1.0", "querydata=H1.315"},
        TComposeCase{"ExternalDeliveryInfoEmptied", ComposeExternalDeliveryInfo,
                     SetText("Edit27", ""), "ExternalDeliveryInfo", "1.0", "querydata="},
        TComposeCase{"ExternalDeliveryPostFixed", ComposeExternalDeliveryPost, kNoChange,
                     "ExternalDeliveryPost", "1.0", kDeliveryPost},
        TComposeCase{"BarcodeFixed", ComposeBarcode, kNoChange, "Barcode", "1.0", kBarcode}),
    CaseName);

}  // namespace
