#pragma once

#include <memory>
#include <string>

#include "ControlValues.h"
#include "DesignedControls.h"

// The server's reply-setting tabs (CardDelivery, CardInfo01 v1.0, GetCard, External,
// LockerUserKey, ExternalPaymentEFTPOS) as server_main.ui designs them; generated
// at build time.
const TDesignedControls& ServerTabDesign();

// Their values as the form sets them, by control name: edit fields in Texts, check
// boxes and radio buttons in Checks.
const TControlValues& ServerTabDefaults();

// One request's view of the tabs. A control the snapshot lacks (no window yet, or a
// program run without one) reads as the form sets it.
class TServerTabs {
 public:
  explicit TServerTabs(std::shared_ptr<const TControlValues> values);

  const std::string& Text(const std::string& name) const;
  bool Checked(const std::string& name) const;

 private:
  std::shared_ptr<const TControlValues> fValues;
};
