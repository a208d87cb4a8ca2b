#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// How the log cuts text into lines and shortens what is too long: the log book, the
// pane and interface-serve's log file all follow these rules, so a line is the same
// line wherever it is shown or written.

// Calls line(view) for every line of text, in order. A line break is CR LF, a lone CR
// or a lone LF; a closing break adds no line, and an empty text is one empty line.
// Two vectorised searches, each looked up again only once passed, so a long text
// costs one pass whatever mix of CR and LF it holds.
template <class TOnLine>
void ForEachLogLine(std::string_view text, TOnLine&& line) {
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
    start = end + 1;
    if (end == cr && start < size && data[start] == '\n') ++start;
    if (start == size) return;
    if (lf < start) lf = next('\n', start);
    if (cr < start) cr = next('\r', start);
  }
}

// How many lines ForEachLogLine gives for text.
std::size_t CountLogLines(std::string_view text);

// Where the last count of text's lines begin (0 when it has no more than count).
std::size_t StartOfLastLogLines(std::string_view text, std::size_t count);

// UTF-8 bytes after the first of a character.
inline bool IsUtf8Continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The largest place at or before at that does not fall inside a UTF-8 character.
std::size_t Utf8CharacterStart(std::string_view text, std::size_t at);

// Characters of UTF-8 text: the bytes that are no continuation byte.
std::size_t CountUtf8Characters(std::string_view text);

// The bytes of text's first characters characters (all of text when it has fewer).
std::size_t Utf8PrefixOfCharacters(std::string_view text, std::size_t characters);

// The start of text up to keep bytes, ending before any character that would not
// fit whole, then "… [N characters <note>]" for the characters left behind.
std::string CutTextWithNote(std::string_view text, std::size_t keep, std::string_view note);

// A logged text longer than limit bytes: its start and "… [N characters left out]".
// Shorter texts stay as they are.
std::string ShortenLogText(std::string_view text, std::size_t limit);
