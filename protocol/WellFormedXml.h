#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Why and where (byte offset) a text is not well-formed XML.
struct TXmlFault {
  std::string Reason;
  std::size_t Offset;
};

// expat's verdict on a UTF-8 text: XML 1.0 with namespaces, entity declarations and
// entities an unread external subset might declare refused, nothing external loaded.
// nullopt when the text is well-formed. An empty text has no root and is a fault.
std::optional<TXmlFault> FindXmlFault(std::string_view text);

// Bytes the calling thread's checker keeps between texts: a small parser is kept
// for the next text, one that has grown on a large document is freed.
std::size_t HeldXmlCheckerMemory();

// True only for a well-formed text of the plain shape messages have: an optional
// declaration, elements without attributes or prefixes, text with references.
// False says nothing; FindXmlFault decides then.
bool IsPlainWellFormedXml(std::string_view text);

// Bytes of the character at text[at] when XML 1.0 can carry it (strict UTF-8; not a
// C0 control other than TAB, LF, CR; not U+FFFE or U+FFFF); 0 otherwise.
std::size_t CarriedCharacterLength(std::string_view text, std::size_t at);
