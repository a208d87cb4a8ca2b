#include "LogText.h"

#include <bit>
#include <cstdint>

std::size_t CountLogLines(std::string_view text) {
  std::size_t lines = 0;
  ForEachLogLine(text, [&](std::string_view) { ++lines; });
  return lines;
}

std::size_t StartOfLastLogLines(std::string_view text, std::size_t count) {
  const std::size_t total = CountLogLines(text);
  if (total <= count) return 0;
  std::size_t index = 0;
  std::size_t start = 0;
  const std::size_t wanted = total - count;
  ForEachLogLine(text, [&](std::string_view line) {
    if (index++ == wanted) start = static_cast<std::size_t>(line.data() - text.data());
  });
  return start;
}

std::size_t Utf8CharacterStart(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  while (at > 0 && IsUtf8Continuation(text[at])) --at;
  return at;
}

// Counted eight bytes at a time, since the rest of a 16 MiB text is counted on
// every exchange that logs one.
std::size_t CountUtf8Characters(std::string_view text) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::size_t continuations = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // A continuation byte has its top bit set and the next one clear.
    continuations += static_cast<std::size_t>(std::popcount(word & ~(word << 1) & kHigh));
  }
  for (; i < text.size(); ++i)
    if (IsUtf8Continuation(text[i])) ++continuations;
  return text.size() - continuations;
}

std::size_t Utf8PrefixOfCharacters(std::string_view text, std::size_t characters) {
  std::size_t end = 0;
  for (std::size_t counted = 0; end < text.size() && counted < characters; ++counted) {
    ++end;
    while (end < text.size() && IsUtf8Continuation(text[end])) ++end;
  }
  return end;
}

std::string CutTextWithNote(std::string_view text, std::size_t keep, std::string_view note) {
  if (keep >= text.size()) return std::string(text);
  const std::size_t cut = Utf8CharacterStart(text, keep);
  const std::string marker = "\xE2\x80\xA6 [" +
                             std::to_string(CountUtf8Characters(text.substr(cut))) +
                             " characters " + std::string(note) + "]";
  // Reserved whole: appending the marker must not double the kept text's memory.
  std::string shortened;
  shortened.reserve(cut + marker.size());
  shortened.append(text.substr(0, cut));
  shortened += marker;
  return shortened;
}

std::string ShortenLogText(std::string_view text, std::size_t limit) {
  return CutTextWithNote(text, limit, "left out");
}
