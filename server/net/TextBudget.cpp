/*
 * Grows and shrinks each connection's charge against one shared atomic count, and words the log
 * line for a refused growth.
 */
#include "TextBudget.h"

namespace kitnet {

std::string TTextBudget::DescribeRefusal(std::string_view why) const {
  return std::string(why) + ": the texts that all connections hold would pass " +
         std::to_string(Limit()) + " bytes";
}

bool TTextBudget::TCharge::Resize(std::size_t bytes) {
  if (bytes <= fSize) {
    fBudget.fUsed.fetch_sub(fSize - bytes);
    fSize = bytes;
    return true;
  }
  const std::size_t growth = bytes - fSize;
  std::size_t used = fBudget.fUsed.load();
  // Retries when another connection changed the count first; with used 100, growth 30 and limit
  // 120 it refuses and leaves the count alone.
  do {
    if (used + growth > fBudget.fLimit) return false;
  } while (!fBudget.fUsed.compare_exchange_weak(used, used + growth));
  fSize = bytes;
  return true;
}

}  // namespace kitnet
