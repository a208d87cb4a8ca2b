#include "ServerTabs.h"

namespace {

TControlValues MakeDefaults() {
  const std::string entrance = "2007-11-19T09:50:00";
  TControlValues values;
  values.Checks = {
      {"CheckBox1", false},    // Payment not Allowed
      {"CheckBox2", true},     // Used:
      {"CheckBox3", true},     // Charge:
      {"CheckBox4", true},     // Refund:
      {"CheckBox5", true},     // Lockers:
      {"RadioButton1", true},  // Allow
      {"RadioButton2", false}, {"RadioButton3", false}, {"RadioButton4", false},
      {"RadioButton5", false}, {"RadioButton6", false},
      {"CheckBox6", false},    // PIN Request if PIN not present
      {"CheckBox7", false},    // PIN 4 Request if PIN not present
  };
  values.Texts = {
      {"Edit5", "1"},     {"Edit2", "23"},    {"Edit3", entrance},  {"Edit4", "123030"},
      {"Edit6", "45"},    {"Edit7", entrance}, {"Edit8", "456060"}, {"Edit9", "1234"},
      {"Edit10", entrance}, {"Edit11", "1"},  {"Edit12", "5678"},   {"Edit13", entrance},
      {"Edit14", ""},
      {"Edit17", "0009000000000000004D00000000B46B41FE"},
      {"Edit15", "25.45"}, {"Edit16", "60.00"},
      {"Edit19", "0"},
      {"Edit20", "10000"}, {"Edit21", "0"},
  };
  return values;
}

}  // namespace

const TControlValues& ServerTabDefaults() {
  static const TControlValues defaults = MakeDefaults();
  return defaults;
}

TServerTabs::TServerTabs(std::shared_ptr<const TControlValues> values)
    : fValues(std::move(values)) {}

const std::string& TServerTabs::Text(const std::string& name) const {
  if (fValues) {
    auto it = fValues->Texts.find(name);
    if (it != fValues->Texts.end()) return it->second;
  }
  return ServerTabDefaults().Text(name);
}

bool TServerTabs::Checked(const std::string& name) const {
  if (fValues) {
    auto it = fValues->Checks.find(name);
    if (it != fValues->Checks.end()) return it->second;
  }
  return ServerTabDefaults().Checked(name);
}
