/*
 * Maps the name of the window's current tab page to the composer that builds its request, and runs
 * that composer with the given context. The table is built once on first use. A page name missing
 * from it raises std::out_of_range rather than yielding an empty request.
 */
#include <map>
#include <stdexcept>

#include "Composers.h"

namespace {

using TComposer = std::string (*)(const TComposeContext&);

// Page names of the window's tabs; their numbers do not follow the tabs' order
// on screen.
const std::map<std::string, TComposer>& ComposersByPage() {
  // A function-local static is initialised once, on the first call, so every lookup shares the one
  // map.
  static const std::map<std::string, TComposer> composers = {
      {"TabSheet1", ComposeItemIssue},
      {"TabSheet2", ComposeTicketsErase},
      {"TabSheet3", ComposeExit},
      {"TabSheet4", ComposeBill},
      {"TabSheet5", ComposeCardDelivery},
      {"TabSheet6", ComposeUnlock},
      {"TabSheet7", ComposeCardInfo},
      {"TabSheet8", ComposeBlackList},
      {"TabSheet16", ComposeWhiteList},
      {"TabSheet9", ComposeCardInfo01},
      {"TabSheet10", ComposeDisable},
      {"TabSheet11", ComposeRepair},
      {"TabSheet12", ComposeCardInfo02},
      {"TabSheet13", ComposeGetCard},
      {"TabSheet14", ComposeExternalDeliveryInfo},
      {"TabSheet15", ComposeExternalDeliveryPost},
      {"TabSheet17", ComposeBarcode},
      {"TabSheet18", ComposeOccupation},
      {"TabSheet19", ComposeExternal},
      {"TabSheet22", ComposeLockerInfo},
      {"TabSheet23", ComposeLockersInfo},
  };
  return composers;
}

}  // namespace

std::string ComposeForPage(const std::string& pageName, const TComposeContext& context) {
  // find, not operator[], so a lookup never extends the const map.
  auto it = ComposersByPage().find(pageName);
  if (it == ComposersByPage().end()) {
    throw std::out_of_range("No request composer for page " + pageName);
  }
  return it->second(context);
}
