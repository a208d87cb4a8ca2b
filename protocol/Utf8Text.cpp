#include "Utf8Text.h"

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
