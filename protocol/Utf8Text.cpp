#include "Utf8Text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed character at text[at], or 0 when the bytes there start an
// ill-formed subpart; skip then receives how many bytes that subpart spans.
std::size_t WellFormedLength(std::string_view text, std::size_t at, std::size_t& skip) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  skip = 1;
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= text.size()) return 0;
    unsigned char next = byte(at + i);
    unsigned char lower = i == 1 ? low : 0x80, upper = i == 1 ? high : 0xBF;
    if (next < lower || next > upper) return 0;
    skip = i + 1;
  }
  return length;
}

// Offset of the first ill-formed byte, or text.size() when there is none.
std::size_t FirstFault(std::string_view text) {
  std::size_t at = 0, skip;
  while (at < text.size()) {
    // Eight ASCII bytes at a time: a message is mostly markup.
    std::uint64_t word;
    if (text.size() - at >= sizeof word) {
      std::memcpy(&word, text.data() + at, sizeof word);
      if ((word & 0x8080808080808080u) == 0) {
        at += sizeof word;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    std::size_t length = WellFormedLength(text, at, skip);
    if (length == 0) break;
    at += length;
  }
  return at;
}

}  // namespace

bool IsUtf8(std::string_view text) { return FirstFault(text) == text.size(); }

std::string DecodeUtf8(std::string_view text) {
  std::string result(text);
  DecodeUtf8InPlace(result);
  return result;
}

std::size_t DecodeUtf8InPlace(std::string& text) {
  // Most texts are UTF-8 already: find the first fault before copying anything.
  std::size_t at = FirstFault(text), skip;
  if (at == text.size()) return 0;
  std::string decoded(text, 0, at);
  std::size_t replaced = 0;
  while (at < text.size()) {
    std::size_t length = WellFormedLength(text, at, skip);
    if (length != 0) {
      decoded.append(text, at, length);
      at += length;
    } else {
      decoded.append(kReplacement);
      ++replaced;
      at += skip;
    }
  }
  text = std::move(decoded);
  return replaced;
}

std::vector<TUtf8Fault> FindUtf8Faults(std::string_view text) {
  std::vector<TUtf8Fault> faults;
  std::size_t at = FirstFault(text), skip;
  while (at < text.size()) {
    std::size_t length = WellFormedLength(text, at, skip);
    if (length != 0) {
      at += length;
    } else {
      faults.push_back({.Offset = at, .Length = skip});
      at += skip;
    }
  }
  return faults;
}

std::size_t CountDecodedCharacters(std::string_view text) {
  std::size_t count = 0, at = 0, skip;
  while (at < text.size()) {
    std::size_t length = WellFormedLength(text, at, skip);
    at += length != 0 ? length : skip;
    ++count;
  }
  return count;
}

std::size_t Utf8CharacterLength(std::string_view text, std::size_t at) {
  std::size_t skip;
  return WellFormedLength(text, at, skip);
}

std::size_t Utf8CharacterStart(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  for (int back = 0; back < 3 && at > 0 && IsUtf8Continuation(text[at]); ++back) --at;
  return at;
}

// Counted eight bytes at a time, since the rest of a 16 MiB text is counted on
// every exchange that logs one.
std::size_t CountUtf8Characters(std::string_view text) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  std::size_t continuations = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // A continuation byte has its top bit set and the next one clear. The marks,
    // one per byte, are summed into the top byte by a multiplication: without a
    // popcount instruction in the target, std::popcount is a library call that
    // took as long as copying the text.
    const std::uint64_t marks = (word & ~(word << 1) & kHigh) >> 7;
    continuations += static_cast<std::size_t>((marks * kOnes) >> 56);
  }
  for (; i < text.size(); ++i)
    if (IsUtf8Continuation(text[i])) ++continuations;
  return text.size() - continuations;
}

std::size_t Utf8PrefixOfCharacters(std::string_view text, std::size_t characters) {
  std::size_t counted = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (IsUtf8Continuation(text[at])) continue;
    if (counted == characters) return at;
    ++counted;
  }
  return text.size();
}

std::string CutTextWithNote(std::string_view text, std::size_t keep, std::string_view note,
                            TCutCount count) {
  if (keep >= text.size()) return std::string(text);
  const std::size_t cut = Utf8CharacterStart(text, keep);
  const std::string_view rest = text.substr(cut);
  const std::string marker =
      "\xE2\x80\xA6 [" +
      (count == TCutCount::Bytes ? std::to_string(rest.size()) + " bytes "
                                 : std::to_string(CountUtf8Characters(rest)) + " characters ") +
      std::string(note) + "]";
  // Reserved whole: appending the marker must not double the kept text's memory.
  std::string shortened;
  shortened.reserve(cut + marker.size());
  shortened.append(text.substr(0, cut));
  shortened += marker;
  return shortened;
}

std::size_t CountTextLines(std::string_view text) {
  std::size_t lines = 0;
  ForEachTextLine(text, [&](std::string_view) { ++lines; });
  return lines;
}

std::size_t StartOfLastTextLines(std::string_view text, std::size_t count) {
  const std::size_t total = CountTextLines(text);
  if (total <= count) return 0;
  std::size_t index = 0;
  std::size_t start = 0;
  const std::size_t wanted = total - count;
  ForEachTextLine(text, [&](std::string_view line) {
    if (index++ == wanted) start = static_cast<std::size_t>(line.data() - text.data());
  });
  return start;
}

TTextPlace FindTextPlace(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  TTextPlace place;
  std::size_t lineStart = 0;
  for (std::size_t at = text.find_first_of("\r\n"); at < offset;
       at = text.find_first_of("\r\n", at)) {
    const std::size_t next = at + LineBreakLength(text, at);
    if (next > offset) break;
    ++place.Line;
    lineStart = at = next;
  }
  place.Column = 1 + CountUtf8Characters(text.substr(lineStart, offset - lineStart));
  const std::size_t lineEnd = text.find_first_of("\r\n", lineStart);
  place.LineText = text.substr(lineStart, lineEnd == text.npos ? text.npos : lineEnd - lineStart);
  return place;
}
