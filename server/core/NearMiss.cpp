/*
 * Builds the near-miss phrases by joining the given words; nothing is checked or escaped, so a
 * name holding a quote is written as it is.
 */
#include "NearMiss.h"

std::string DescribeWhenFalse(std::string_view when) {
  return "when " + std::string(when) + " is false";
}

std::string DescribeOtherListener(std::string_view wanted, std::string_view came) {
  // An empty came reads "no listener".
  return "listener " + std::string(wanted) + ", the request came over " +
         (came.empty() ? std::string("no listener") : std::string(came));
}

std::string DescribeCountMiss(std::string_view attribute, std::uint64_t bound,
                              std::uint64_t match) {
  return std::string(attribute) + "=\"" + std::to_string(bound) + "\" and this is match " +
         std::to_string(match);
}

std::string DescribeNearest(std::string_view name, std::string_view why) {
  return "nearest \"" + std::string(name) + "\": " + std::string(why);
}
