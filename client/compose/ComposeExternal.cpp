// External access and delivery requests: External, ExternalDeliveryInfo,
// ExternalDeliveryPost, Barcode, Occupation.
#include "ComposeCommon.h"

namespace {

// Positions in the "Locker:" and "WBC:" lists; the first item is empty and
// means the same as no choice.
constexpr int kSecondItem = 1;
constexpr int kThirdItem = 2;

// Appends one locker entry to the lockers list: location fixed at 1, the given number, and the
// lock time in wire format.
void AddLocker(TMessageElement lockers, const char* number, const TWireDateTime& lockedAt) {
  TMessageElement locker = lockers.AddList("locker");
  locker.Add("location", "1");
  locker.Add("number", number);
  locker.Add("dt", FormatWireDateTime(lockedAt));
}

}  // namespace

std::string ComposeExternal(const TComposeContext& context) {
  const TControlValues& values = context.Values;
  TMessageBuilder builder("External", kRequestVersion, WantsAutoIndent(context));
  TMessageElement parameters = builder.Parameters();
  // Card is always written; quota, device id and passage id only when their fields hold text.
  parameters.Add("card", values.Text("Edit29"));
  parameters.AddOptional("quota", values.Text("Edit30"));
  parameters.AddOptional("iddevice", values.Text("Edit31"));
  parameters.AddOptional("idpassage", values.Text("Edit32"));
  // With neither radio button checked, direction is left out.
  if (values.Checked("RadioButton7")) parameters.Add("direction", "entrance");
  if (values.Checked("RadioButton8")) parameters.Add("direction", "exit");

  // Lockers the card holds, locked one and two hours before now.
  int lockerChoice = values.Index("ComboBox1");
  // Index 1 adds a lockers list holding locker 1234; index 2 adds 1234 and 5678; index 0, the
  // empty item, or any other value adds no lockers element.
  if (lockerChoice == kSecondItem || lockerChoice == kThirdItem) {
    TMessageElement lockers = parameters.AddList("lockers");
    // AddSeconds by -3600 moves the time back one hour, so a Now of 14:30 gives 13:30 as the lock
    // time of locker 1234.
    AddLocker(lockers, "1234", AddSeconds(context.Now, -3600));
    if (lockerChoice == kThirdItem) AddLocker(lockers, "5678", AddSeconds(context.Now, -7200));
  }

  // Same scheme for WBC: index 1 sends state warning, index 2 sends alarm, and any other index
  // leaves the wbc element out.
  int wbcChoice = values.Index("ComboBox2");
  if (wbcChoice == kSecondItem || wbcChoice == kThirdItem) {
    parameters.AddList("wbc").Add("state", wbcChoice == kSecondItem ? "warning" : "alarm");
  }
  return builder.Text(UserDataText(context));
}

std::string ComposeExternalDeliveryInfo(const TComposeContext& context) {
  TMessageBuilder builder("ExternalDeliveryInfo", kRequestVersion, WantsAutoIndent(context));
  // querydata is written even when Edit27 is empty.
  builder.Parameters().Add("querydata", context.Values.Text("Edit27"));
  return builder.Text(UserDataText(context));
}

// A fixed delivery document whose two items differ in shape (a discount on the
// first, the tax percentage named rate or tax), so a server sees both forms.
std::string ComposeExternalDeliveryPost(const TComposeContext& context) {
  TMessageBuilder builder("ExternalDeliveryPost", kRequestVersion, WantsAutoIndent(context));
  TMessageElement parameters = builder.Parameters();
  // Apart from the indent choice and userdata, nothing in this request comes from the form.
  parameters.Add("pos", "1");
  parameters.Add("user", "2");
  parameters.Add("doc", "1/2005/123456");
  parameters.Add("id", "ABC123");
  TMessageElement items = parameters.AddList("items");

  TMessageElement first = items.AddList("item");
  first.Add("id", "# 100");
  first.Add("export", "abc100");
  // Price 2.4 less the 50 percent discount of 1.2 leaves the item value 1.2; the 20 percent tax
  // contained in 1.2 is 1.2 - 1.2/1.2 = 0.2.
  first.Add("price", "2.4");
  TMessageElement discount = first.AddList("discount");
  discount.Add("id", "2");
  discount.Add("rate", "50");
  discount.Add("export", "d2");
  discount.Add("value", "1.2");
  first.Add("value", "1.2");
  TMessageElement firstTax = first.AddList("tax");
  firstTax.Add("id", "1");
  firstTax.Add("rate", "20.0");
  firstTax.Add("export", "T1");
  firstTax.Add("value", "0.2");
  first.Add("num", "5");

  TMessageElement second = items.AddList("item");
  second.Add("id", "# 105");
  second.Add("export", "abc105");
  // No discount here, so value equals price; the 8.5 percent tax contained in 1085 is 1085 -
  // 1085/1.085 = 85.
  second.Add("price", "1085");
  second.Add("value", "1085");
  TMessageElement secondTax = second.AddList("tax");
  secondTax.Add("id", "2");
  secondTax.Add("export", "T2");
  secondTax.Add("tax", "8.5");
  secondTax.Add("value", "85");
  second.Add("num", "2");
  return builder.Text(UserDataText(context));
}

std::string ComposeBarcode(const TComposeContext& context) {
  TMessageBuilder builder("Barcode", kRequestVersion, WantsAutoIndent(context));
  TMessageElement parameters = builder.Parameters();
  // Every value in this request is fixed; the barcode's value 7.5 is the sum of the two item
  // values 5 and 2.5 below.
  parameters.Add("barcode", "ABCD1234EF56AB78");
  parameters.Add("value", "7.5");
  TMessageElement document = parameters.AddList("document");

  // The head names the sale, its point of sale, the document ids and the document time.
  TMessageElement head = document.AddList("head");
  head.Add("documenttype", "sale");
  TMessageElement pos = head.AddList("pos");
  pos.Add("id", "1");
  pos.Add("export", "M01");
  head.Add("year", "2006");
  head.Add("doc_id", "10123");
  head.Add("inv_id", "10100");
  head.Add("dt", "2007-09-17T09:50:00");
  head.Add("user", "2");

  TMessageElement items = document.AddList("items");
  TMessageElement first = items.AddList("item");
  first.Add("id", "A00200123");
  first.Add("export", "ABC123");
  first.Add("value", "5");
  TMessageElement second = items.AddList("item");
  second.Add("id", "A00200125");
  second.Add("export", "ABC125");
  second.Add("value", "2.5");
  return builder.Text(UserDataText(context));
}

// The only request without parameters: userdata follows the header directly.
std::string ComposeOccupation(const TComposeContext& context) {
  TMessageBuilder builder("Occupation", kRequestVersion, WantsAutoIndent(context),
                          /*withParameters=*/false);
  return builder.Text(UserDataText(context));
}
