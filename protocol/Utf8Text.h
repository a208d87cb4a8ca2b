#pragma once

#include <string>
#include <string_view>
#include <vector>

// Bytes from a peer or a file become text the way the platform's UTF-8 decoder makes
// them: every byte sequence that is not UTF-8 becomes U+FFFD, one per maximal ill-formed
// subpart (overlong forms, surrogates and code points above U+10FFFF included).

// True when text is UTF-8 as it stands.
bool IsUtf8(std::string_view text);
// text when it is UTF-8, else a copy with each ill-formed subpart replaced by U+FFFD.
std::string DecodeUtf8(std::string_view text);
// Decodes text in place; returns how many replacement characters went in.
std::size_t DecodeUtf8InPlace(std::string& text);

// One ill-formed subpart: where it starts and how many bytes it spans.
struct TUtf8Fault {
  std::size_t Offset;
  std::size_t Length;
};

// Every ill-formed subpart of text, in order: each one the decoder replaces.
std::vector<TUtf8Fault> FindUtf8Faults(std::string_view text);
// Characters of text once decoded, a replacement character counting as one.
std::size_t CountDecodedCharacters(std::string_view text);
