#pragma once

#include <map>
#include <string>
#include <vector>

// A control's name and place in the window.
struct TPlacedControl {
  std::string Name;
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
};

// The label that names each field: the nearest label on the field's row that ends
// left of it, or else the nearest label straight above it. Fields without one are
// left out.
std::map<std::string, std::string> PairFieldLabels(const std::vector<TPlacedControl>& labels,
                                                   const std::vector<TPlacedControl>& fields);
