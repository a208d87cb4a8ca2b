// Card administration requests: CardInfo, CardInfo01, CardInfo02, BlackList,
// WhiteList, Disable, Repair, GetCard.
#include "ComposeCommon.h"

namespace {

// The requests that carry nothing but the card number.
std::string ComposeCardOnly(const TComposeContext& context, const char* name,
                            std::string_view version, const char* cardControl) {
  // Shared by CardInfo, CardInfo01, CardInfo02 and Repair; only the request name, the version and
  // the card control differ between them.
  TMessageBuilder builder(name, version, WantsAutoIndent(context));
  // Add rather than AddOptional, so the card element is written even when the field is empty.
  builder.Parameters().Add("card", context.Values.Text(cardControl));
  return builder.Text(UserDataText(context));
}

// BlackList and WhiteList: the card and the add/remove choice, the element named
// after the list.
std::string ComposeListChange(const TComposeContext& context, const char* name, const char* element,
                              const char* cardControl, const char* addButton,
                              const char* removeButton) {
  const TControlValues& values = context.Values;
  TMessageBuilder builder(name, kRequestVersion, WantsAutoIndent(context));
  TMessageElement parameters = builder.Parameters();
  parameters.Add("card", values.Text(cardControl));
  // With neither button checked the list element is left out; were both checked, add would be
  // written before remove.
  if (values.Checked(addButton)) parameters.Add(element, "add");
  if (values.Checked(removeButton)) parameters.Add(element, "remove");
  return builder.Text(UserDataText(context));
}

}  // namespace

std::string ComposeCardInfo(const TComposeContext& context) {
  return ComposeCardOnly(context, "CardInfo", kRequestVersion, "Edit18");
}

// The one request whose header version the operator picks: the server answers
// version 1.0 differently from the later ones.
std::string ComposeCardInfo01(const TComposeContext& context) {
  // The combo box's text goes into the header as it stands, so whatever item is shown becomes the
  // version string.
  return ComposeCardOnly(context, "CardInfo01", context.Values.Text("ComboBox3"), "Edit20");
}

std::string ComposeCardInfo02(const TComposeContext& context) {
  return ComposeCardOnly(context, "CardInfo02", kRequestVersion, "Edit23");
}

std::string ComposeRepair(const TComposeContext& context) {
  return ComposeCardOnly(context, "Repair", kRequestVersion, "Edit22");
}

std::string ComposeBlackList(const TComposeContext& context) {
  // BlackList takes its card from Edit19; RadioButton3 adds and RadioButton4 removes.
  return ComposeListChange(context, "BlackList", "blacklist", "Edit19", "RadioButton3",
                           "RadioButton4");
}

std::string ComposeWhiteList(const TComposeContext& context) {
  // WhiteList takes its card from Edit28; RadioButton5 adds and RadioButton6 removes.
  return ComposeListChange(context, "WhiteList", "whitelist", "Edit28", "RadioButton5",
                           "RadioButton6");
}

std::string ComposeDisable(const TComposeContext& context) {
  TMessageBuilder builder("Disable", kRequestVersion, WantsAutoIndent(context));
  TMessageElement parameters = builder.Parameters();
  parameters.Add("card", context.Values.Text("Edit21"));
  // The refund element is fixed at disable; the form supplies only the card.
  parameters.Add("refund", "disable");
  return builder.Text(UserDataText(context));
}

std::string ComposeGetCard(const TComposeContext& context) {
  const TControlValues& values = context.Values;
  TMessageBuilder builder("GetCard", kRequestVersion, WantsAutoIndent(context));
  TMessageElement parameters = builder.Parameters();
  // Only timeout is always written, even with an empty field; pos, device and issuecount drop out
  // when their fields are empty.
  parameters.AddOptional("pos", values.Text("Edit24"));
  parameters.AddOptional("device", values.Text("Edit25"));
  parameters.Add("timeout", values.Text("Edit26"));
  parameters.AddOptional("issuecount", values.Text("Edit36"));
  return builder.Text(UserDataText(context));
}
