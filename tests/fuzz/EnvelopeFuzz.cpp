// The envelope reader, the re-indenter and the builder on any text.
#include <algorithm>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "MessageEnvelope.h"
#include "WellFormedXml.h"

namespace {

// The reader's view of line breaks: CR LF and lone CR come out as LF.
std::string ReadLineBreaks(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

void CheckParseError(const EXmlParseError& error) {
  std::string_view message = error.what();
  FuzzCheck(std::count(message.begin(), message.end(), '\n') == 2, "parse error not three lines");
  FuzzCheck(message.find("\nLine: ") != std::string_view::npos, "parse error without its line");
}

void WalkEnvelope(pugi::xml_node root) {
  pugi::xml_node header = FindChildElement(root, "header");
  (void)ReadElementText(FindChildElement(header, "name"));
  (void)ReadElementText(FindChildElement(root, "userdata"));
  pugi::xml_node parameters = FindChildElement(root, "parameters");
  for (pugi::xml_node child = parameters.first_child(); child; child = child.next_sibling())
    (void)ReadElementText(child);
}

// Every value of a re-indented text as the re-indenter reads it: names, attributes,
// texts, comments, instructions and the document type, in document order. Blanks
// between elements are layout and the parse drops them.
std::string Values(std::string_view text) {
  pugi::xml_document document;
  document.load_buffer(text.data(), text.size(),
                       pugi::parse_default | pugi::parse_declaration | pugi::parse_comments |
                           pugi::parse_pi | pugi::parse_doctype | pugi::parse_ws_pcdata_single,
                       pugi::encoding_utf8);
  struct TValues : pugi::xml_tree_walker {
    bool for_each(pugi::xml_node& node) override {
      // A reader takes line breaks in these as line feeds; pugixml keeps them raw.
      const bool raw = node.type() == pugi::node_doctype || node.type() == pugi::node_pi;
      Out += std::to_string(depth()) + ' ' + std::to_string(node.type()) + ' ' + node.name() + '=' +
             (raw ? ReadLineBreaks(node.value()) : std::string(node.value())) + '\n';
      for (pugi::xml_attribute attribute : node.attributes())
        Out += std::string(" @") + attribute.name() + '=' + attribute.value() + '\n';
      return true;
    }
    std::string Out;
  } values;
  document.traverse(values);
  return values.Out;
}

void CheckReadAndReindent(std::string_view text) {
  // The quick scan may only prove what expat accepts.
  if (IsPlainWellFormedXml(text)) FuzzCheck(!FindXmlFault(text), "quick scan passed a fault");

  bool read = false;
  try {
    TMessageDocument document(text);
    WalkEnvelope(document.Root());
    read = true;
  } catch (const EXmlParseError& error) {
    CheckParseError(error);
  }

  std::string once;
  try {
    once = ReindentXmlText(text);
  } catch (const EXmlParseError& error) {
    CheckParseError(error);
    FuzzCheck(!read, "the reader took a text the re-indenter refused");
    return;
  }
  FuzzCheck(read, "the re-indenter took a text the reader refused");
  if (text.empty()) return;
  FuzzCheck(ReindentXmlText(once) == once, "re-indenting again changed the text");
  FuzzCheck(Values(once) == Values(text), "re-indenting changed a value");
  TMessageDocument again(once);
  FuzzCheck(static_cast<bool>(again.Root()), "re-indented text without a root");
}

// Whatever the builder writes, it reads back as written.
void CheckBuild(std::string_view text) {
  std::string built;
  try {
    TMessageBuilder builder("Probe", "1.0", text.size() % 2 == 0);
    builder.Parameters().Add("text", text);
    built = builder.Text("u");
  } catch (const EProtocolError&) {
    return;
  }
  FuzzCheck(IsPlainWellFormedXml(built), "a built message is not in the plain shape");
  TMessageDocument document(built);
  pugi::xml_node parameters = FindChildElement(document.Root(), "parameters");
  FuzzCheck(ReadElementText(FindChildElement(parameters, "text")) == ReadLineBreaks(text),
            "a built text does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = FuzzBytes(data, size);
  CheckReadAndReindent(text);
  CheckBuild(text);
  return 0;
}
