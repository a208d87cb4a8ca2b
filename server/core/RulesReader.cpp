/*
 * Turns a rules text into TReplyRule objects and checks it as it goes. The text is first checked
 * for well-formedness, then parsed in place in a copy with entity references left unresolved. That
 * way every node name and value still points at its own offset, and each ERulesError can tell its
 * place. The <rules> root, its request-nodes attribute and each <rule> with its <reply> children
 * are checked in turn; the first mistake throws, while an unknown message name only adds a
 * warning. Reply files are opened and compiled while their rule is read.
 */
#include "RulesReader.h"

#include <algorithm>
#include <set>

#include "IntegerText.h"
#include "ReplyTemplate.h"
#include "RequestHandler.h"
#include "ResponseFiles.h"
#include "RulePath.h"
#include "WellFormedXml.h"

namespace fs = std::filesystem;

namespace {

// The transparent comparator lets contains() look up a const char* name without building a string.
const std::set<std::string, std::less<>> kRuleAttributes = {
    "name", "message", "when", "listener", "first", "every", "cycle", "result", "delay", "fault"};
// The same ten names as kRuleAttributes, written out for the error that lists them.
constexpr const char* kRuleAttributeList =
    "name, message, when, listener, first, every, cycle, result, delay and fault";

// Reads one rules text; every error names the place in it.
class TRulesReader {
 public:
  // fBuffer copies fText after the move, which works because fText is declared first. pugixml then
  // writes into fBuffer only, and fText stays as read.
  TRulesReader(std::string text, const fs::path& file, const THeldFiles* held)
      : fText(std::move(text)),
        fBuffer(fText),
        fFile(file.string()),
        fFolder(file.parent_path()),
        fHeld(held) {}

  // Filled by Read.
  std::vector<std::string> Warnings;

  std::vector<std::unique_ptr<TReplyRule>> Read() {
    // Checked before pugixml parses, so text that is not well-formed fails at the offset this
    // check found.
    if (auto fault = FindXmlFault(fText))
      Fail(fault->Offset, "not well-formed XML (" + fault->Reason + "); correct the file");
    pugi::xml_document document;
    // In place, so that every name and value points into the text: errors can say where.
    pugi::xml_parse_result parsed = document.load_buffer_inplace(
        fBuffer.data(), fBuffer.size(), pugi::parse_default & ~pugi::parse_escapes,
        pugi::encoding_utf8);
    if (!parsed) Fail(static_cast<std::size_t>(parsed.offset), parsed.description());
    pugi::xml_node root = document.document_element();
    // A null root has an empty name, so it fails here too and is placed at offset 0.
    if (std::string_view(root.name()) != "rules")
      Fail(At(root), "the root element is <" + std::string(root.name()) +
                         ">; a rules file holds <rules> with <rule> elements");
    // Any attribute other than request-nodes fails; when request-nodes is absent, fRequestNodes
    // keeps kDefaultRequestNodes.
    for (pugi::xml_attribute attribute : root.attributes()) {
      if (std::string_view(attribute.name()) != "request-nodes")
        Fail(At(attribute), "<rules> takes no attribute " + std::string(attribute.name()) +
                                "; it takes request-nodes only");
      fRequestNodes = static_cast<std::size_t>(ReadPositive(attribute));
    }
    std::vector<std::unique_ptr<TReplyRule>> rules;
    std::set<std::string, std::less<>> names;
    // Comments and blank text between rules are passed over, and rules keep their order in the
    // file.
    for (pugi::xml_node child : root.children()) {
      if (!IsElementOrMarkup(child, "rule")) continue;
      auto rule = ReadRule(child);
      // A duplicate name fails at the later rule's name attribute.
      if (!names.insert(rule->Name).second)
        Fail(At(child.attribute("name")),
             "another rule is already named \"" + rule->Name + "\"; give each rule its own name");
      rules.push_back(std::move(rule));
    }
    return rules;
  }

  // The <rules> element's request-nodes, once Read has run.
  std::size_t RequestNodes() const { return fRequestNodes; }

 private:
  [[noreturn]] void Fail(std::size_t offset, const std::string& message) const {
    throw ERulesError(DescribeTextPlace(fFile, fText, offset, message));
  }
  std::size_t Offset(const char* place) const {
    // A pointer outside the buffer, such as the empty name of a null node or attribute, gives
    // offset 0.
    if (place < fBuffer.data() || place > fBuffer.data() + fBuffer.size()) return 0;
    return static_cast<std::size_t>(place - fBuffer.data());
  }
  // Elements are found at their "<", attributes at their name.
  std::size_t At(pugi::xml_node node) const {
    const std::size_t offset = Offset(node.name());
    // The name starts one past its '<': for "<rule" at offset 10 the name is at 11, and the
    // element is told at 10.
    return offset > 0 ? offset - 1 : 0;
  }
  std::size_t At(pugi::xml_attribute attribute) const { return Offset(attribute.name()); }
  std::size_t ValueAt(pugi::xml_attribute attribute) const { return Offset(attribute.value()); }
  // The text of an attribute with its references resolved: the buffer keeps them as
  // written, so that every place stays where it was.
  static std::string Value(pugi::xml_attribute attribute) {
    pugi::xml_document holder;
    // Parsing the raw value again as element text resolves its references with default flags: "a
    // &amp; b" gives "a & b".
    const std::string text = std::string("<a>") + attribute.value() + "</a>";
    holder.load_buffer(text.data(), text.size());
    return holder.first_child().text().get();
  }

  // True for an element of the expected name; comments and blank text are passed
  // over (false), anything else is a mistake.
  bool IsElementOrMarkup(pugi::xml_node node, std::string_view expected) const {
    // CDATA falls through to the text test below, so blank CDATA is passed over and any other
    // CDATA is refused.
    if (node.type() == pugi::node_comment || node.type() == pugi::node_pi) return false;
    if (node.type() == pugi::node_element) {
      if (expected == node.name()) return true;
      Fail(At(node), "<" + std::string(node.name()) + "> does not belong here; only <" +
                         std::string(expected) + "> elements do");
    }
    std::string_view text = node.value();
    if (text.find_first_not_of(" \t\r\n") == text.npos) return false;
    Fail(Offset(node.value()), "text does not belong here; only <" + std::string(expected) +
                                   "> elements and comments do");
  }

  std::int64_t ReadPositive(pugi::xml_attribute attribute) const {
    // Zero and negative numbers are refused alike; the message quotes the value as written, with
    // references unresolved.
    auto value = ParseIntegerText(Value(attribute));
    if (!value || *value < 1)
      Fail(ValueAt(attribute), std::string(attribute.name()) + "=\"" + attribute.value() +
                                   "\" is no whole number above 0; give one such as 3");
    return *value;
  }

  std::chrono::milliseconds ReadMilliseconds(pugi::xml_attribute attribute,
                                             std::string_view text) const {
    auto value = ParseIntegerText(std::string(text));
    // Negative values fail; each end of a range is read here on its own, so the message covers
    // both forms.
    if (!value || *value < 0)
      Fail(ValueAt(attribute), "delay=\"" + std::string(attribute.value()) +
                                   "\" is no delay: give whole milliseconds from 0 to 2147483647, "
                                   "as in delay=\"2500\", or a range, as in delay=\"500..3000\"");
    return std::chrono::milliseconds(*value);
  }

  // A fault must mean something on every listener the rule answers on.
  void ReadFault(TReplyRule& rule, pugi::xml_attribute attribute) const {
    const std::string prefix = "rule \"" + rule.Name + "\": ";
    try {
      // ParseFault's name error is rethrown as an ERulesError placed at the fault value.
      rule.Fault = ParseFault(Value(attribute));
    } catch (const EFaultName& error) {
      Fail(ValueAt(attribute), prefix + error.what());
    }
    const std::string fault = "fault \"" + rule.Fault->Name() + "\"";
    const bool framed = rule.Fault->FitsFramed();
    const bool http = rule.Fault->FitsHttp();
    // These checks need rule.Listener already read. A rule with no listener must have a fault that
    // fits framed TCP and HTTP both. For example, a fault that fits HTTP only, on such a rule,
    // fails at the "fits HTTP and HTTPS only" check.
    if (rule.Listener == "tcp" && !framed)
      Fail(ValueAt(attribute), prefix + fault +
                                   " has no meaning over framed TCP; give it to a rule with "
                                   "listener=\"http\" or listener=\"https\"");
    if ((rule.Listener == "http" || rule.Listener == "https") && !http)
      Fail(ValueAt(attribute), prefix + fault +
                                   " has no meaning over HTTP; give it to a rule "
                                   "with listener=\"tcp\"");
    if (rule.Listener.empty() && !framed)
      Fail(ValueAt(attribute), prefix + fault +
                                   " fits HTTP and HTTPS only; add "
                                   "listener=\"http\" or listener=\"https\"");
    if (rule.Listener.empty() && !http)
      Fail(ValueAt(attribute), prefix + fault + " fits framed TCP only; add listener=\"tcp\"");
  }

  std::unique_ptr<TReplyRule> ReadRule(pugi::xml_node element) {
    auto rule = std::make_unique<TReplyRule>();
    // Unknown attributes fail before any value is read.
    for (pugi::xml_attribute attribute : element.attributes())
      if (!kRuleAttributes.contains(attribute.name()))
        Fail(At(attribute), "<rule> has no attribute " + std::string(attribute.name()) + "; use " +
                                kRuleAttributeList);
    pugi::xml_attribute name = element.attribute("name");
    // Both a missing name and one that resolves to empty text fail at the element.
    if (!name || Value(name).empty())
      Fail(At(element), "the rule has no name; give it one, as in name=\"declined card\"");
    rule->Name = Value(name);
    pugi::xml_attribute message = element.attribute("message");
    if (!message || Value(message).empty())
      Fail(At(element), "rule \"" + rule->Name +
                            "\" names no message; give one, as in message=\"Bill\", or "
                            "message=\"*\" for any");
    rule->Message = Value(message);
    // message="*" is taken as it stands; an unknown name only warns, listing the nearest known
    // names, and the rule still loads.
    if (rule->Message != "*" && !IsKnownMessage(rule->Message)) {
      std::string nearest;
      for (const std::string& known : NearestKnownMessages(rule->Message))
        nearest += (nearest.empty() ? "" : ", ") + known;
      Warnings.push_back(DescribeTextPlace(
          fFile, fText, ValueAt(message),
          "warning: message=\"" + rule->Message +
              "\" is no message the server knows; the nearest known: " + nearest));
    }
    if (pugi::xml_attribute when = element.attribute("when")) {
      rule->When = Value(when);
      // Every when is compiled, even one in a simple form, so a when that is not valid XPath 1.0
      // fails the text.
      rule->WhenQuery = std::make_shared<pugi::xpath_query>();
      try {
        *rule->WhenQuery = pugi::xpath_query(rule->When.c_str());
      } catch (const pugi::xpath_exception& error) {
        // The place inside the expression is exact when it holds no references.
        const std::size_t inside =
            rule->When == when.value()
                ? static_cast<std::size_t>(std::max<std::ptrdiff_t>(error.result().offset, 0))
                : 0;
        Fail(ValueAt(when) + inside, "when=\"" + rule->When + "\" does not compile as XPath 1.0 (" +
                                         error.result().description() + "); correct it");
      }
      // Recorded beside the compiled query; WhenPath stays empty for a when outside the simple
      // forms.
      TSimpleWhen simple = ReadSimpleWhen(rule->When);
      rule->WhenPath = std::move(simple.Path);
      rule->WhenLiteral = std::move(simple.Literal);
    }
    if (pugi::xml_attribute listener = element.attribute("listener")) {
      rule->Listener = Value(listener);
      if (rule->Listener != "tcp" && rule->Listener != "http" && rule->Listener != "https")
        Fail(ValueAt(listener),
             "listener=\"" + rule->Listener + "\" is no listener; use tcp, http or https");
    }
    // Must follow the listener: ReadFault judges the fault by rule.Listener, and before Listener
    // is set every fault would be judged as for a rule with no listener.
    if (pugi::xml_attribute fault = element.attribute("fault")) ReadFault(*rule, fault);
    if (pugi::xml_attribute first = element.attribute("first")) rule->First = ReadPositive(first);
    if (pugi::xml_attribute every = element.attribute("every")) rule->Every = ReadPositive(every);
    if (pugi::xml_attribute cycle = element.attribute("cycle")) {
      const std::string value = Value(cycle);
      // Only the exact words yes and no are taken, so "Yes" fails.
      if (value != "yes" && value != "no")
        Fail(ValueAt(cycle), "cycle=\"" + value + "\" is neither yes nor no");
      rule->Cycle = value == "yes";
    }
    if (pugi::xml_attribute result = element.attribute("result")) {
      // Any whole number that ParseIntegerText accepts is a result code; no bound is checked here.
      auto code = ParseIntegerText(Value(result));
      if (!code)
        Fail(ValueAt(result), "result=\"" + Value(result) +
                                  "\" is no result code; give a whole number, as in result=\"87\"");
      rule->Result = static_cast<std::int32_t>(*code);
    }
    if (pugi::xml_attribute delay = element.attribute("delay")) {
      const std::string value = Value(delay);
      // delay="2500" gives 2500 to 2500, and delay="500..3000" gives 500 to 3000, with each end
      // read by ReadMilliseconds; "3000..500" fails below.
      const std::size_t dots = value.find("..");
      if (dots == std::string::npos) {
        rule->DelayMin = ReadMilliseconds(delay, value);
        rule->DelayMax = *rule->DelayMin;
      } else {
        rule->DelayMin = ReadMilliseconds(delay, std::string_view(value).substr(0, dots));
        rule->DelayMax = ReadMilliseconds(delay, std::string_view(value).substr(dots + 2));
        if (rule->DelayMax < *rule->DelayMin)
          Fail(ValueAt(delay), "delay=\"" + value +
                                   "\": the range ends before it starts; write "
                                   "the shorter delay first");
      }
    }
    // Only <reply> children and markup are allowed; a rule may list several reply files, kept in
    // order.
    for (pugi::xml_node child : element.children()) {
      if (!IsElementOrMarkup(child, "reply")) continue;
      for (pugi::xml_attribute attribute : child.attributes())
        if (std::string_view(attribute.name()) != "file")
          Fail(At(attribute), "<reply> has no attribute " + std::string(attribute.name()) +
                                  "; it takes file only");
      pugi::xml_attribute file = child.attribute("file");
      if (!file || Value(file).empty())
        Fail(At(child),
             "<reply> names no file; give one, as in <reply file=\"Bill.Declined.xml\"/>");
      const std::string fileName = Value(file);
      if (!IsPlainFileName(fileName))
        Fail(ValueAt(file), "file=\"" + fileName +
                                "\" is no plain file name; reply files lie beside the rules file");
      // The reply file is opened and compiled now. Exceptions other than ERulesError that derive
      // from std::exception are told at the file value.
      try {
        rule->Replies.push_back(std::make_shared<TRuleReplyFile>(fFolder, fileName, fHeld));
      } catch (const ERulesError&) {
        throw;  // a mistake inside the reply file, told at its own place
      } catch (const std::exception& error) {
        Fail(ValueAt(file), error.what());
      }
    }
    // Checked after every reply is read, so a broken reply file is told before this conflict.
    if (!rule->Replies.empty() && rule->Result)
      Fail(At(element),
           "rule \"" + rule->Name + "\" has both reply files and a result; keep one of them");
    return rule;
  }

  std::string fText;    // as read, for telling places
  std::string fBuffer;  // parsed in place
  std::string fFile;
  fs::path fFolder;
  const THeldFiles* fHeld;
  std::size_t fRequestNodes = kDefaultRequestNodes;
};

}  // namespace

TRulesContent ReadRulesText(std::string text, const fs::path& file, const THeldFiles* held) {
  // Read must run before RequestNodes and Warnings are taken, since it fills both.
  TRulesReader reader(std::move(text), file, held);
  TRulesContent content;
  content.Rules = reader.Read();
  content.RequestNodes = reader.RequestNodes();
  content.Warnings = std::move(reader.Warnings);
  return content;
}

std::string ReadRulesFileText(const fs::path& file) {
  // The path is split into folder and name for LoadFromFileUTF8, the same loader reply files use.
  return LoadFromFileUTF8(file.parent_path(), file.filename().string());
}
