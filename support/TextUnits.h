#pragma once

#include <string>

// UTF-8 to UTF-16 and back; a broken sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);
