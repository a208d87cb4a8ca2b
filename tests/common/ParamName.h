#pragma once

#include <cctype>
#include <string>
#include <string_view>

// A parameterised case's name as CTest lists it: the words of label run together,
// each capitalised, everything but letters, digits and underscores dropped. Built
// from the case's own words, it is the same in every build.
inline std::string ParamName(std::string_view label) {
  std::string name;
  bool wordStart = true;
  for (char c : label) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (!std::isalnum(byte) && c != '_') {
      wordStart = true;
      continue;
    }
    name += wordStart ? static_cast<char>(std::toupper(byte)) : c;
    wordStart = false;
  }
  return name;
}

// The same for cases without a label of their own: their place in the list first,
// which keeps names apart that differ only in what ParamName drops.
inline std::string ParamName(std::size_t index, std::string_view text) {
  return "Case" + std::to_string(index) + ParamName(text);
}
