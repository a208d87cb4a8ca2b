#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "ProtocolError.h"

// Message texts are UTF-8 std::strings in memory and on the wire.

// An element of a message being built.
class TMessageElement {
 public:
  explicit TMessageElement(pugi::xml_node node) : fNode(node) {}

  // Appends a child that is always written; an empty text gives an empty element.
  // Throws EProtocolError when text holds a character XML 1.0 cannot carry.
  TMessageElement Add(std::string_view name, std::string_view text);
  // Appends a child only when text is not empty (blanks count as text).
  void AddOptional(std::string_view name, std::string_view text);
  // Appends a child that will hold further elements (a list such as items).
  TMessageElement AddList(std::string_view name);

  pugi::xml_node Node() const { return fNode; }

 private:
  pugi::xml_node fNode;
};

// Builds one message in the common envelope: declaration, package, header with
// name and version, parameters, and userdata last.
class TMessageBuilder {
 public:
  // withParameters false leaves the parameters element out (Occupation).
  TMessageBuilder(std::string_view name, std::string_view version, bool autoIndent,
                  bool withParameters = true);

  // The parameters element; only valid when built withParameters.
  TMessageElement Parameters() { return TMessageElement(fParameters); }
  TMessageElement Package() { return TMessageElement(fPackage); }

  // Appends userdata when userData is not empty and returns the message text,
  // every line break as CR LF. Call once.
  std::string Text(std::string_view userData);

 private:
  pugi::xml_document fDocument;
  pugi::xml_node fPackage;
  pugi::xml_node fParameters;
  bool fAutoIndent;
};

// Throws EXmlParseError (the three-line form) for a text that is not well-formed
// XML; an empty text passes, as a document without a root element.
void RequireWellFormedXml(std::string_view text);

// A parsed message text. Empty text gives a document without a root element.
class TMessageDocument {
 public:
  // Throws EXmlParseError when the text is not well-formed XML 1.0 with namespaces,
  // white space only included, or declares entities.
  explicit TMessageDocument(std::string_view text);

  // The root element, or an empty node when the document has none.
  pugi::xml_node Root() const { return fDocument.document_element(); }

 private:
  pugi::xml_document fDocument;
};

// The first child element named exactly name, or an empty node.
pugi::xml_node FindChildElement(pugi::xml_node parent, std::string_view name);

// The text of an element: the content of its one text or CDATA node, or empty
// when it has no content. nullopt when it holds elements or more than one node,
// which makes the element unreadable.
std::optional<std::string> ReadElementText(pugi::xml_node element);

// Parses a message text and lays it out again with the auto-indent rules.
// Empty text gives empty text; throws EXmlParseError when not well-formed.
std::string ReindentXmlText(std::string_view text);

// The first character of text that XML 1.0 cannot carry, as "U+0001", or a byte
// that is not UTF-8, as "byte 0xFF"; nullopt when a message can carry all of text.
std::optional<std::string> FindUncarriedCharacter(std::string_view text);

// The rule for every field whose text goes into a message: a character a message
// cannot carry is kept out when the field is set, so composing never fails on it.
// Gives the message naming field, or nullopt when text may go in.
std::optional<std::string> CheckFieldText(std::string_view field, std::string_view text);

// Turns every line break (CR LF, lone CR, lone LF) into CR LF.
std::string ToCrLf(std::string_view text);
