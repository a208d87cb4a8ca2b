// Ticket, sale and exit requests: ItemIssue, TicketsErase, Exit, Bill, CardDelivery.
#include "ComposeCommon.h"

namespace {

// The wire form of a date-time field typed in the operator's regional format;
// an empty field stays empty so that the element is left out.
std::string WireDateTimeOfField(const TComposeContext& context, const std::string& control) {
  const std::string& text = context.Values.Text(control);
  if (text.empty()) return {};
  return FormatWireDateTime(context.ParseDateTime(text));
}

// Bill and CardDelivery carry the same fixed article twice, so that a server can
// be tried with a list of more than one item without a form for items.
void AddSampleItems(TMessageElement parameters) {
  TMessageElement items = parameters.AddList("items");
  for (int copy = 0; copy < 2; ++copy) {
    TMessageElement item = items.AddList("item");
    item.Add("id", "# 100");
    item.Add("import", "abc100");
    item.Add("value", "1.2");
    TMessageElement tax = item.AddList("tax");
    tax.Add("id", "1");
    tax.Add("import", "T1");
    tax.Add("tax", "20.0");
    tax.Add("value", "0.2");
    item.Add("num", "5");
  }
}

void AddSamplePayments(TMessageElement parameters) {
  TMessageElement payments = parameters.AddList("payments");
  TMessageElement cash = payments.AddList("payment");
  cash.Add("id", "1");
  cash.Add("import", "P0001");
  cash.Add("value", "59.6");
  TMessageElement counted = payments.AddList("payment");
  counted.Add("id", "1");
  counted.Add("import", "P0001");
  counted.Add("count", "140");
  counted.Add("value", "1400");
}

}  // namespace

std::string ComposeItemIssue(const TComposeContext& context) {
  const TControlValues& values = context.Values;
  // Both dates are parsed before anything is built: a bad one yields no request.
  std::string from = WireDateTimeOfField(context, "Edit5");
  std::string to = WireDateTimeOfField(context, "Edit6");
  TMessageBuilder builder("ItemIssue", kRequestVersion, WantsAutoIndent(context));
  TMessageElement parameters = builder.Parameters();
  parameters.AddOptional("pos", values.Text("Edit7"));
  parameters.AddOptional("user", values.Text("Edit8"));
  parameters.Add("item", values.Text("Edit3"));
  parameters.Add("card", values.Text("Edit4"));
  parameters.AddOptional("datetimefrom", from);
  parameters.AddOptional("datetimeto", to);
  parameters.AddOptional("param", values.Text("Edit34"));
  const std::string& issuer = values.Text("Edit33");
  if (!issuer.empty()) {
    parameters.Add("issuedevice", issuer);
    parameters.Add("mode", "WristbandIssuer");
  }
  return builder.Text(UserDataText(context));
}

std::string ComposeTicketsErase(const TComposeContext& context) {
  TMessageBuilder builder("TicketsErase", kRequestVersion, WantsAutoIndent(context));
  builder.Parameters().Add("card", context.Values.Text("Edit10"));
  return builder.Text(UserDataText(context));
}

std::string ComposeExit(const TComposeContext& context) {
  const TControlValues& values = context.Values;
  TMessageBuilder builder("Exit", kRequestVersion, WantsAutoIndent(context));
  TMessageElement parameters = builder.Parameters();
  parameters.Add("card", values.Text("Edit12"));
  if (values.Checked("RadioButton1")) parameters.Add("exit", "allow");
  if (values.Checked("RadioButton2")) parameters.Add("exit", "deny");
  return builder.Text(UserDataText(context));
}

std::string ComposeBill(const TComposeContext& context) {
  const TControlValues& values = context.Values;
  TMessageBuilder builder("Bill", kRequestVersion, WantsAutoIndent(context));
  TMessageElement parameters = builder.Parameters();
  parameters.AddOptional("pos", values.Text("Edit9"));
  parameters.AddOptional("user", values.Text("Edit11"));
  AddSampleItems(parameters);
  AddSamplePayments(parameters);
  return builder.Text(UserDataText(context));
}

std::string ComposeCardDelivery(const TComposeContext& context) {
  const TControlValues& values = context.Values;
  TMessageBuilder builder("CardDelivery", kRequestVersion, WantsAutoIndent(context));
  TMessageElement parameters = builder.Parameters();
  parameters.AddOptional("pos", values.Text("Edit13"));
  parameters.AddOptional("user", values.Text("Edit14"));
  parameters.Add("card", values.Text("Edit15"));
  AddSampleItems(parameters);
  return builder.Text(UserDataText(context));
}
