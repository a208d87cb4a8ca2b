/*
 * Reads tab controls from one request's snapshot of values, falling back to the form's designed
 * value when the snapshot is null or lacks the name.
 */
#include "ServerTabs.h"

const TControlValues& ServerTabDefaults() {
  return ServerTabDesign().Values;
}

TServerTabs::TServerTabs(std::shared_ptr<const TControlValues> values)
    : fValues(std::move(values)) {}

const std::string& TServerTabs::Text(const std::string& name) const {
  if (fValues) {
    auto it = fValues->Texts.find(name);
    if (it != fValues->Texts.end()) return it->second;
  }
  // A name the snapshot lacks reads as the designed default.
  return ServerTabDefaults().Text(name);
}

bool TServerTabs::Checked(const std::string& name) const {
  if (fValues) {
    auto it = fValues->Checks.find(name);
    if (it != fValues->Checks.end()) return it->second;
  }
  return ServerTabDefaults().Checked(name);
}
