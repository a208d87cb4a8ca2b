/*
 * Shortens an overlong log text, counting the omitted part in characters.
 */
#include "LogText.h"

std::string ShortenLogText(std::string_view text, std::size_t limit) {
  return CutTextWithNote(text, limit, "left out", TCutCount::Characters);
}
