// Locker requests: Unlock, LockerInfo, LockersInfo.
#include "ComposeCommon.h"

std::string ComposeUnlock(const TComposeContext& context) {
  const TControlValues& values = context.Values;
  TMessageBuilder builder("Unlock", kRequestVersion, WantsAutoIndent(context));
  TMessageElement parameters = builder.Parameters();
  parameters.Add("locker", values.Text("Edit16"));
  parameters.AddOptional("location", values.Text("Edit17"));
  return builder.Text(UserDataText(context));
}

// The location comes first here, as its field stands above the locker field.
std::string ComposeLockerInfo(const TComposeContext& context) {
  const TControlValues& values = context.Values;
  TMessageBuilder builder("LockerInfo", kRequestVersion, WantsAutoIndent(context));
  TMessageElement parameters = builder.Parameters();
  parameters.AddOptional("location", values.Text("Edit37"));
  parameters.Add("locker", values.Text("Edit38"));
  return builder.Text(UserDataText(context));
}

// Without a location the request asks for every locker, with parameters empty.
std::string ComposeLockersInfo(const TComposeContext& context) {
  TMessageBuilder builder("LockersInfo", kRequestVersion, WantsAutoIndent(context));
  builder.Parameters().AddOptional("location", context.Values.Text("Edit39"));
  return builder.Text(UserDataText(context));
}
