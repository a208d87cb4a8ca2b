#pragma once

#include <string>
#include <string_view>

// Bytes from a peer or a file become text the way the platform's UTF-8 decoder makes
// them: every byte sequence that is not UTF-8 becomes U+FFFD, one per maximal ill-formed
// subpart (overlong forms, surrogates and code points above U+10FFFF included).

// True when text is UTF-8 as it stands.
bool IsUtf8(std::string_view text);
// text when it is UTF-8, else a copy with each ill-formed subpart replaced by U+FFFD.
std::string DecodeUtf8(std::string_view text);
// Decodes text in place; returns how many replacement characters went in.
std::size_t DecodeUtf8InPlace(std::string& text);
