#pragma once

#include <functional>
#include <string>

#include "ControlValues.h"
#include "WireDateTime.h"

// Parses a date-time field in the operator's regional short-date and long-time
// format; throws std::exception with the message for the operator.
using TDateTimeParser = std::function<TWireDateTime(const std::string& text)>;

// What a composer reads: the window's values (the tab's fields and the shared
// Edit_UserData and CheckBox1), the regional date parser and the current time.
struct TComposeContext {
  TControlValues Values;
  TDateTimeParser ParseDateTime;
  TWireDateTime Now;
};

// The request of the tab page pageName ("TabSheet1" ... "TabSheet23"); throws
// std::out_of_range for a page without a composer.
std::string ComposeForPage(const std::string& pageName, const TComposeContext& context);

// One composer per tab. Each returns the request text with CR LF line breaks,
// indented when CheckBox1 is checked. Apart from a control missing from Values
// (std::out_of_range), only ComposeItemIssue fails: on a date field that
// ParseDateTime refuses, with the parser's message.
std::string ComposeItemIssue(const TComposeContext& context);
std::string ComposeTicketsErase(const TComposeContext& context);
std::string ComposeExit(const TComposeContext& context);
std::string ComposeBill(const TComposeContext& context);
std::string ComposeCardDelivery(const TComposeContext& context);
std::string ComposeUnlock(const TComposeContext& context);
std::string ComposeCardInfo(const TComposeContext& context);
std::string ComposeBlackList(const TComposeContext& context);
std::string ComposeWhiteList(const TComposeContext& context);
std::string ComposeCardInfo01(const TComposeContext& context);
std::string ComposeDisable(const TComposeContext& context);
std::string ComposeRepair(const TComposeContext& context);
std::string ComposeCardInfo02(const TComposeContext& context);
std::string ComposeGetCard(const TComposeContext& context);
std::string ComposeExternalDeliveryInfo(const TComposeContext& context);
std::string ComposeExternalDeliveryPost(const TComposeContext& context);
std::string ComposeBarcode(const TComposeContext& context);
std::string ComposeOccupation(const TComposeContext& context);
std::string ComposeExternal(const TComposeContext& context);
std::string ComposeLockerInfo(const TComposeContext& context);
std::string ComposeLockersInfo(const TComposeContext& context);
