/*
 * Pairs each field with its naming label by comparing the rectangles where they sit in the window.
 */
#include "FieldLabels.h"

#include <climits>

std::map<std::string, std::string> PairFieldLabels(const std::vector<TPlacedControl>& labels,
                                                   const std::vector<TPlacedControl>& fields) {
  std::map<std::string, std::string> pairs;
  for (const TPlacedControl& field : fields) {
    const int middle = field.Y + field.Height / 2;
    const TPlacedControl* best = nullptr;
    int bestGap = INT_MAX;
    for (const TPlacedControl& label : labels) {
      // A label is on the row when the field's vertical middle falls within the label's span. For
      // example, a field with Y 10 and Height 20 has its middle at 20, which is inside a label
      // spanning 12 to 27.
      const bool sameRow = label.Y <= middle && middle < label.Y + label.Height;
      const int gap = field.X - (label.X + label.Width);
      if (sameRow && gap >= 0 && gap < bestGap) {
        best = &label;
        bestGap = gap;
      }
    }
    // Only when no label shares the row is a label above sought. bestGap is still INT_MAX here,
    // and on equal gaps the first label in list order wins.
    if (best == nullptr) {
      for (const TPlacedControl& label : labels) {
        const bool overlaps = label.X < field.X + field.Width && field.X < label.X + label.Width;
        const int gap = field.Y - (label.Y + label.Height);
        if (overlaps && gap >= 0 && gap < bestGap) {
          best = &label;
          bestGap = gap;
        }
      }
    }
    if (best != nullptr) pairs[field.Name] = best->Name;
  }
  return pairs;
}
