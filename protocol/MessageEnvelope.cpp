#include "MessageEnvelope.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "LargeBuffers.h"
#include "Utf8Text.h"
#include "WellFormedXml.h"

namespace {

// pugixml writes its own line feeds; element texts are brought to LF first so
// that one pass over the finished text can turn every break into CR LF.
std::string ToLf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

// Collects pugixml's output with every line break as CR LF, exactly as ToCrLf would
// give it, so that a large message is written once instead of copied three times.
class TCrLfWriter : public pugi::xml_writer {
 public:
  explicit TCrLfWriter(std::string& out) : fOut(out) {}

  void write(const void* data, std::size_t size) override {
    const char* at = static_cast<const char*>(data);
    const char* const end = at + size;
    // A CR LF pair may be split between two pieces.
    if (fAfterCr && at < end && *at == '\n') ++at;
    fAfterCr = false;
    auto find = [end](const char* from, char c) {
      const void* found = std::memchr(from, c, static_cast<std::size_t>(end - from));
      return found ? static_cast<const char*>(found) : end;
    };
    const char* cr = find(at, '\r');
    const char* lf = find(at, '\n');
    for (;;) {
      const char* lineEnd = std::min(cr, lf);
      fOut.append(at, static_cast<std::size_t>(lineEnd - at));
      if (lineEnd == end) return;
      fOut += "\r\n";
      at = lineEnd + 1;
      if (*lineEnd == '\r') {
        if (at == end) {
          fAfterCr = true;
          return;
        }
        if (*at == '\n') ++at;
      }
      if (cr < at) cr = find(at, '\r');
      if (lf < at) lf = find(at, '\n');
    }
  }

 private:
  std::string& fOut;
  bool fAfterCr = false;
};

void AppendDeclarationText(std::string& out, const pugi::xml_node& declaration) {
  out += "<?xml";
  for (const char* name : {"version", "encoding", "standalone"}) {
    pugi::xml_attribute attribute = declaration.attribute(name);
    if (!attribute) continue;
    out += ' ';
    out += name;
    out += "=\"";
    out += attribute.value();
    out += '"';
  }
  out += "?>";
}

// Whether the eight bytes at at are all 0x20-0x7F: a byte below 0x20 borrows into its
// high bit, one from 0x80 up has it set.
bool IsPrintableAsciiWord(const char* at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  std::uint64_t word;
  std::memcpy(&word, at, 8);
  return (((word - kOnes * 0x20) | word) & (kOnes * 0x80)) == 0;
}

// Line number and the first 40 characters of that line, for the parse error.
std::string ParseErrorText(std::string_view text, std::string_view reason, std::size_t offset) {
  const TTextPlace place = FindTextPlace(text, offset);
  return std::string(reason) + "\nLine: " + std::to_string(place.Line) + "\n" +
         std::string(place.LineText.substr(0, Utf8PrefixOfCharacters(place.LineText, 40)));
}

// The most levels a line of re-indented text is indented by; deeper lines keep that
// indent. Messages nest some six levels; without a bound a hostile reply of 10,000
// nested elements took 200 MB of blanks, and its time grew with the square too.
constexpr std::size_t kMostIndentLevels = 16;

// Whether a node under root would be indented by more than levels: a text is no line
// of its own.
bool NestsDeeperThan(pugi::xml_node root, std::size_t levels) {
  struct TDepth : pugi::xml_tree_walker {
    explicit TDepth(std::size_t levels) : Levels(levels) {}
    bool for_each(pugi::xml_node& node) override {
      const bool text = node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
      return text || static_cast<std::size_t>(depth()) < Levels;
    }
    std::size_t Levels;
  } walker(levels);
  return !root.traverse(walker);
}

class TStringWriter : public pugi::xml_writer {
 public:
  explicit TStringWriter(std::string& out) : fOut(out) {}
  void write(const void* data, std::size_t size) override {
    fOut.append(static_cast<const char*>(data), size);
  }

 private:
  std::string& fOut;
};

// Writes an element as pugixml's indented print does, line for line, but with no line
// indented by more than kMostIndentLevels, so that the time and the text stay in
// proportion to the element whatever its depth. pugixml writes every tag and text;
// only the line breaks and blanks are laid out here.
void PrintIndentCapped(pugi::xml_node root, pugi::xml_writer& writer) {
  constexpr unsigned kPieceFormat = pugi::format_raw | pugi::format_no_empty_element_tags;
  enum : int { kNewline = 1, kIndent = 2 };
  auto put = [&writer](std::string_view text) { writer.write(text.data(), text.size()); };
  auto startLine = [&put](int layout, std::size_t depth) {
    if (layout & kNewline) put("\n");
    if (layout & kIndent)
      for (std::size_t level = std::min(depth, kMostIndentLevels); level > 0; --level) put("  ");
  };
  // An element's start tag is its childless copy printed, less the end tag.
  pugi::xml_document scratch;
  std::string tag;
  TStringWriter tagWriter(tag);
  int layout = kIndent;
  std::size_t depth = 0;
  pugi::xml_node node = root;
  do {
    const pugi::xml_node_type type = node.type();
    if (type == pugi::node_pcdata || type == pugi::node_cdata) {
      node.print(writer, "", kPieceFormat, pugi::encoding_utf8);
      layout = 0;
    } else {
      startLine(layout, depth);
      layout = kNewline | kIndent;
      if (type != pugi::node_element) {
        node.print(writer, "", kPieceFormat, pugi::encoding_utf8);
      } else {
        pugi::xml_node copy = scratch.append_child(node.name());
        for (pugi::xml_attribute attribute : node.attributes()) copy.append_copy(attribute);
        tag.clear();
        copy.print(tagWriter, "", kPieceFormat, pugi::encoding_utf8);
        scratch.remove_child(copy);
        if (node.first_child()) {
          put(std::string_view(tag).substr(0, tag.size() - std::strlen(node.name()) - 3));
          node = node.first_child();
          ++depth;
          continue;
        }
        put(tag);
      }
    }
    while (node != root) {
      if (node.next_sibling()) {
        node = node.next_sibling();
        break;
      }
      node = node.parent();
      --depth;
      startLine(layout, depth);
      put("</");
      put(node.name());
      put(">");
      layout = kNewline | kIndent;
    }
  } while (node != root);
  if (layout & kNewline) put("\n");
}

constexpr unsigned kParseOptions =
    pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata_single;

// An empty text is a document without a root and needs no parse.
void ParseOrThrow(pugi::xml_document& document, std::string_view text, unsigned options) {
  if (text.empty()) return;
  // pugixml is lenient (junk after the root, two roots, duplicate attributes, raw
  // control characters, undeclared prefixes), so expat decides well-formedness and
  // pugixml only builds the document. expat costs ten times what pugixml does, so a
  // text in the plain shape of a message is first proved well-formed in one cheap pass.
  RequireWellFormedXml(text);
  pugi::xml_parse_result result =
      document.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
  if (!result) {
    std::size_t offset = result.offset < 0 ? 0 : static_cast<std::size_t>(result.offset);
    throw EXmlParseError(ParseErrorText(text, result.description(), offset));
  }
}

}  // namespace

TMessageElement TMessageElement::Add(std::string_view name, std::string_view text) {
  // A character reference would not help: XML 1.0 refuses "&#1;" as well.
  if (auto character = FindUncarriedCharacter(text))
    throw EProtocolError("The text of <" + std::string(name) +
                         "> holds a character XML cannot carry (" + *character + ").");
  pugi::xml_node child = fNode.append_child(std::string(name).c_str());
  if (text.empty()) return TMessageElement(child);
  pugi::xml_node value = child.append_child(pugi::node_pcdata);
  if (text.find('\r') == std::string_view::npos) {
    value.set_value(text.data(), text.size());
  } else {
    const std::string lf = ToLf(text);
    value.set_value(lf.data(), lf.size());
  }
  return TMessageElement(child);
}

void TMessageElement::AddOptional(std::string_view name, std::string_view text) {
  if (!text.empty()) Add(name, text);
}

TMessageElement TMessageElement::AddList(std::string_view name) {
  return TMessageElement(fNode.append_child(std::string(name).c_str()));
}

TMessageBuilder::TMessageBuilder(std::string_view name, std::string_view version, bool autoIndent,
                                 bool withParameters)
    : fAutoIndent(autoIndent) {
  pugi::xml_node declaration = fDocument.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  declaration.append_attribute("standalone") = "yes";
  fPackage = fDocument.append_child("package");
  TMessageElement header = TMessageElement(fPackage).AddList("header");
  header.Add("name", name);
  header.Add("version", version);
  if (withParameters) fParameters = fPackage.append_child("parameters");
}

std::string TMessageBuilder::Text(std::string_view userData) {
  if (!userData.empty()) TMessageElement(fPackage).Add("userdata", userData);
  std::string text;
  // Room for the envelope and a large userdata at once, with some line breaks.
  text.reserve(4096 + userData.size() + userData.size() / 32);
  AdviseLargeBuffer(text.data(), text.capacity());
  // The declaration's values are the builder's own and hold no line break.
  AppendDeclarationText(text, fDocument.first_child());
  TCrLfWriter writer(text);
  writer.write("\n", 1);
  unsigned flags = pugi::format_no_empty_element_tags | pugi::format_no_declaration;
  flags |= fAutoIndent ? pugi::format_indent : pugi::format_raw;
  fPackage.print(writer, "  ", flags, pugi::encoding_utf8);
  if (text.back() != '\n') text += "\r\n";
  return text;
}

void RequireWellFormedXml(std::string_view text) {
  if (text.empty() || IsPlainWellFormedXml(text)) return;
  if (auto fault = FindXmlFault(text))
    throw EXmlParseError(ParseErrorText(text, fault->Reason, fault->Offset));
}

TMessageDocument::TMessageDocument(std::string_view text) {
  ParseOrThrow(fDocument, text, kParseOptions);
}

pugi::xml_node FindChildElement(pugi::xml_node parent, std::string_view name) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && name == child.name()) return child;
  }
  return {};
}

std::optional<std::string> ReadElementText(pugi::xml_node element) {
  pugi::xml_node first = element.first_child();
  if (!first) return std::string();
  if (first.next_sibling()) return std::nullopt;
  if (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata) return std::nullopt;
  return std::string(first.value());
}

std::string ReindentXmlText(std::string_view text) {
  if (text.empty()) return {};
  pugi::xml_document parsed;
  // A blank that is an element's only content is content and stays.
  ParseOrThrow(parsed, text,
               pugi::parse_default | pugi::parse_declaration | pugi::parse_comments |
                   pugi::parse_pi | pugi::parse_doctype | pugi::parse_ws_pcdata_single);
  // pugixml turns line breaks into line feeds everywhere but in a document type and a
  // processing instruction; there a reader does the same, so doing it here keeps
  // their values and leaves element texts as the only place a carriage return can be.
  if (text.find('\r') != std::string_view::npos) {
    struct TLineBreaks : pugi::xml_tree_walker {
      bool for_each(pugi::xml_node& node) override {
        const bool raw = node.type() == pugi::node_doctype || node.type() == pugi::node_pi;
        if (raw && std::strchr(node.value(), '\r')) node.set_value(ToLf(node.value()).c_str());
        return true;
      }
    } lineBreaks;
    parsed.traverse(lineBreaks);
  }
  std::string out;
  for (pugi::xml_node node = parsed.first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_declaration) {
      AppendDeclarationText(out, node);
      out += '\n';
    }
  }
  // A carriage return in an element text came as "&#13;" (a raw one was read as a line
  // feed) and pugixml writes it raw; written as a reference again it keeps its value.
  struct TCarriageReturnWriter : pugi::xml_writer {
    explicit TCarriageReturnWriter(std::string& out) : Out(out) {}
    void write(const void* data, std::size_t size) override {
      std::string_view piece(static_cast<const char*>(data), size);
      for (std::size_t cr; (cr = piece.find('\r')) != std::string_view::npos;
           piece.remove_prefix(cr + 1)) {
        Out.append(piece.substr(0, cr));
        Out += "&#13;";
      }
      Out.append(piece);
    }
    std::string& Out;
  } writer(out);
  for (pugi::xml_node node = parsed.first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_declaration) continue;
    if (node.type() == pugi::node_element && NestsDeeperThan(node, kMostIndentLevels)) {
      PrintIndentCapped(node, writer);
      continue;
    }
    node.print(
        writer, "  ",
        pugi::format_indent | pugi::format_no_empty_element_tags | pugi::format_no_declaration,
        pugi::encoding_utf8);
  }
  return out;
}

std::optional<std::string> FindUncarriedCharacter(std::string_view text) {
  auto hex = [](unsigned value, std::size_t digits) {
    std::string out(digits, '0');
    for (std::size_t at = digits; at-- > 0; value >>= 4) out[at] = "0123456789ABCDEF"[value & 0xF];
    return out;
  };
  for (std::size_t i = 0; i < text.size();) {
    // Eight bytes at a time while all are printable ASCII, as a large userdata is.
    if (i + 8 <= text.size() && IsPrintableAsciiWord(text.data() + i)) {
      i += 8;
      continue;
    }
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x80) {
      ++i;
      continue;
    }
    if (std::size_t length = CarriedCharacterLength(text, i)) {
      i += length;
      continue;
    }
    if (byte < 0x80) return "U+" + hex(byte, 4);
    std::string_view rest = text.substr(i, 3);
    if (rest == "\xEF\xBF\xBE") return "U+FFFE";
    if (rest == "\xEF\xBF\xBF") return "U+FFFF";
    return "byte 0x" + hex(byte, 2);
  }
  return std::nullopt;
}

std::optional<std::string> CheckFieldText(std::string_view field, std::string_view text) {
  auto character = FindUncarriedCharacter(text);
  if (!character) return std::nullopt;
  return std::string(field) + " holds a character (" + *character +
         ") that a message cannot carry.";
}

std::string ToCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}
