/*
 * Checks that PairFieldLabels maps each field's name to a label on its row to the left or directly
 * above it, and leaves out fields that have none.
 */
#include <gtest/gtest.h>

#include "FieldLabels.h"

namespace {

TEST(FieldLabels, EachFieldTakesTheLabelLeftOfItOrAboveIt) {
  const std::vector<TPlacedControl> labels = {
      {.Name = "Label1", .X = 10, .Y = 10, .Width = 120, .Height = 24},
      {.Name = "Label2", .X = 10, .Y = 40, .Width = 120, .Height = 24},
      {.Name = "Label5", .X = 10, .Y = 130, .Width = 120, .Height = 24},
      {.Name = "LabelAbove", .X = 500, .Y = 200, .Width = 80, .Height = 20},
      {.Name = "LabelRight", .X = 400, .Y = 10, .Width = 60, .Height = 24},
  };
  const std::vector<TPlacedControl> fields = {
      {.Name = "Edit7", .X = 135, .Y = 10, .Width = 80, .Height = 24},
      {.Name = "Edit8", .X = 135, .Y = 40, .Width = 80, .Height = 24},
      {.Name = "Edit5", .X = 135, .Y = 130, .Width = 180, .Height = 24},
      {.Name = "Edit6", .X = 325, .Y = 130, .Width = 180, .Height = 24},
      {.Name = "Memo", .X = 480, .Y = 230, .Width = 200, .Height = 200},
      {.Name = "Alone", .X = 700, .Y = 600, .Width = 50, .Height = 24},
  };
  const std::map<std::string, std::string> expected = {
      {"Edit7", "Label1"}, {"Edit8", "Label2"},    {"Edit5", "Label5"},
      {"Edit6", "Label5"}, {"Memo", "LabelAbove"},
  };
  // Edit6 takes Label5 although Edit5 sits between them, and LabelRight, right of Edit7, is taken
  // by none. LabelAbove spans x 500 to 580 and ends at y 220, above the memo's top at 230. Alone
  // has no label near it, so the map holds no entry for it.
  EXPECT_EQ(PairFieldLabels(labels, fields), expected);
}

}  // namespace
