#pragma once

#include <cstddef>
#include <cstring>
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

// Bytes of the well-formed character at text[at], or 0 when the bytes there start an
// ill-formed subpart: the decoder's own judgement of one character.
std::size_t Utf8CharacterLength(std::string_view text, std::size_t at);

// UTF-8 bytes after the first of a character.
inline bool IsUtf8Continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The place at or before at that starts a character: at most three continuation bytes
// back, as many as a character has.
std::size_t Utf8CharacterStart(std::string_view text, std::size_t at);

// Characters of UTF-8 text: the bytes that are no continuation byte.
std::size_t CountUtf8Characters(std::string_view text);

// The bytes of text's first characters characters, counted as CountUtf8Characters
// counts (all of text when it has fewer).
std::size_t Utf8PrefixOfCharacters(std::string_view text, std::size_t characters);

// How the note after a cut text counts what was cut off.
enum class TCutCount { Characters, Bytes };

// The start of text up to keep bytes, ending before any character that would not fit
// whole, then "… [N characters <note>]" (or "N bytes") for what was cut off. A
// text of at most keep bytes stays as it is.
std::string CutTextWithNote(std::string_view text, std::size_t keep, std::string_view note,
                            TCutCount count);

// Bytes of the line break at text[at]: 2 for CR LF, 1 for a lone CR or LF, 0 for none.
inline std::size_t LineBreakLength(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  if (text[at] == '\n') return 1;
  if (text[at] != '\r') return 0;
  return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
}

// Calls line(view) for every line of text, in order. A line break is CR LF, a lone CR
// or a lone LF; a closing break adds no line, and an empty text is one empty line.
// Two vectorised searches, each looked up again only once passed, so a long text
// costs one pass whatever mix of CR and LF it holds.
template <class TOnLine>
void ForEachTextLine(std::string_view text, TOnLine&& line) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  auto next = [&](char c, std::size_t from) {
    if (from >= size) return size;
    const void* found = std::memchr(data + from, c, size - from);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : size;
  };
  std::size_t lf = next('\n', 0);
  std::size_t cr = next('\r', 0);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = lf < cr ? lf : cr;
    line(text.substr(start, end - start));
    if (end == size) return;
    start = end + LineBreakLength(text, end);
    if (start == size) return;
    if (lf < start) lf = next('\n', start);
    if (cr < start) cr = next('\r', start);
  }
}

// How many lines ForEachTextLine gives for text.
std::size_t CountTextLines(std::string_view text);

// Where the last count of text's lines begin (0 when it has no more than count).
std::size_t StartOfLastTextLines(std::string_view text, std::size_t count);

// Where a byte offset stands in a text, as an editor shows it: lines broken as
// ForEachTextLine breaks them, columns counted in characters, both from 1. An offset
// inside a line break stands at the end of the line before it; one past a closing
// break, on the empty line after it.
struct TTextPlace {
  std::size_t Line = 1;
  std::size_t Column = 1;
  std::string_view LineText;  // the line the place is on, without its break
};
TTextPlace FindTextPlace(std::string_view text, std::size_t offset);
