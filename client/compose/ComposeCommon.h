#pragma once

#include <string>

#include "Composers.h"
#include "MessageEnvelope.h"

// Every request but CardInfo01 carries this header version.
inline constexpr const char* kRequestVersion = "1.0";

// Whether the operator wants the indented layout (CheckBox1).
inline bool WantsAutoIndent(const TComposeContext& context) {
  return context.Values.Checked("CheckBox1");
}

// The text for userdata; the builder leaves the element out when it is empty.
inline const std::string& UserDataText(const TComposeContext& context) {
  return context.Values.Text("Edit_UserData");
}
