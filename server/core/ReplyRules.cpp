#include "ReplyRules.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <set>

#include "IntegerText.h"
#include "RequestHandler.h"
#include "ResponseFiles.h"
#include "WellFormedXml.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// A file changed this recently may change again with the same file times: the
// kernel stamps files from a clock that advances in ticks of a few milliseconds.
constexpr std::chrono::nanoseconds kSettleTime = 50ms;

std::int64_t Nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

bool SameIdentity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         Nanoseconds(a.st_mtim) == Nanoseconds(b.st_mtim) &&
         Nanoseconds(a.st_ctim) == Nanoseconds(b.st_ctim);
}

bool IsSettled(const struct stat& status) {
  const std::int64_t latest = std::max(Nanoseconds(status.st_mtim), Nanoseconds(status.st_ctim));
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return now - std::chrono::nanoseconds(latest) > kSettleTime;
}

// The whole file as UTF-8 text, its byte-order mark dropped; throws EProtocolError.
std::string ReadFileText(const fs::path& file) {
  return LoadFromFileUTF8(file.parent_path(), file.filename().string());
}

// The names of a path of child steps from the root ("/a/b/c"), or empty when the
// text is anything else.
std::vector<std::string> ReadChildPath(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    if (text.front() != '/') return {};
    text.remove_prefix(1);
    std::size_t length = 0;
    while (length < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[length])) || text[length] == '_' ||
            (length > 0 && (text[length] == '-' || text[length] == '.'))))
      ++length;
    if (length == 0 || std::isdigit(static_cast<unsigned char>(text.front()))) return {};
    names.emplace_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return names;
}

// Recognises "PATH" and "PATH = 'TEXT'" (or "TEXT" in double quotes, either side),
// the forms most rules use, so they are decided without evaluating XPath.
void RecogniseSimpleWhen(TReplyRule& rule) {
  std::string_view text = rule.When;
  auto trim = [](std::string_view part) {
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front())))
      part.remove_prefix(1);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back())))
      part.remove_suffix(1);
    return part;
  };
  auto literal = [](std::string_view part) -> std::optional<std::string> {
    if (part.size() < 2 || (part.front() != '\'' && part.front() != '"') ||
        part.back() != part.front() ||
        part.substr(1, part.size() - 2).find(part.front()) != std::string_view::npos)
      return std::nullopt;
    return std::string(part.substr(1, part.size() - 2));
  };
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    rule.WhenPath = ReadChildPath(trim(text));
    return;
  }
  std::string_view left = trim(text.substr(0, equals));
  std::string_view right = trim(text.substr(equals + 1));
  if (!left.empty() && (left.back() == '!' || left.back() == '<' || left.back() == '>')) return;
  if (auto value = literal(right)) {
    rule.WhenPath = ReadChildPath(left);
    if (!rule.WhenPath.empty()) rule.WhenLiteral = std::move(value);
  } else if (auto reversed = literal(left)) {
    rule.WhenPath = ReadChildPath(right);
    if (!rule.WhenPath.empty()) rule.WhenLiteral = std::move(reversed);
  }
}

// The XPath string-value of an element: all its descendant texts in order. Walked
// without recursion: a peer decides how deep a request nests, not the stack.
void AppendStringValue(pugi::xml_node node, std::string& out) {
  for (pugi::xml_node at = node.first_child(); at;) {
    if (at.type() == pugi::node_pcdata || at.type() == pugi::node_cdata) {
      out += at.value();
    } else if (at.type() == pugi::node_element && at.first_child()) {
      at = at.first_child();
      continue;
    }
    while (!at.next_sibling() && at.parent() != node) at = at.parent();
    at = at.next_sibling();
  }
}

// The string-values of the elements a path of child steps selects, in document order.
void CollectPathValues(pugi::xml_node node, const std::vector<std::string>& path,
                       std::size_t step, std::vector<std::string>& values) {
  if (step == path.size()) {
    AppendStringValue(node, values.emplace_back());
    return;
  }
  const char* name = path[step].c_str();
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && std::strcmp(name, child.name()) == 0)
      CollectPathValues(child, path, step + 1, values);
}

// A node-set compared with a string is true when any of its nodes has that value;
// a node-set alone when it is not empty.
bool HoldsFor(const std::vector<std::string>& values, const std::optional<std::string>& literal) {
  if (!literal) return !values.empty();
  return std::find(values.begin(), values.end(), *literal) != values.end();
}

const std::set<std::string, std::less<>> kRuleAttributes = {
    "name", "message", "when", "listener", "first", "every", "cycle", "result", "delay", "fault"};
constexpr const char* kRuleAttributeList =
    "name, message, when, listener, first, every, cycle, result, delay and fault";

// Reads one rules text; every error names the place in it.
class TRulesReader {
 public:
  TRulesReader(std::string text, const fs::path& file)
      : fText(std::move(text)), fBuffer(fText), fFile(file.string()), fFolder(file.parent_path()) {}

  // Filled by Read.
  std::vector<std::string> Warnings;

  std::vector<std::unique_ptr<TReplyRule>> Read() {
    if (auto fault = FindXmlFault(fText))
      Fail(fault->Offset, "not well-formed XML (" + fault->Reason + "); correct the file");
    pugi::xml_document document;
    // In place, so that every name and value points into the text: errors can say where.
    pugi::xml_parse_result parsed =
        document.load_buffer_inplace(fBuffer.data(), fBuffer.size(),
                                     pugi::parse_default & ~pugi::parse_escapes, pugi::encoding_utf8);
    if (!parsed) Fail(static_cast<std::size_t>(parsed.offset), parsed.description());
    pugi::xml_node root = document.document_element();
    if (std::string_view(root.name()) != "rules")
      Fail(At(root), "the root element is <" + std::string(root.name()) +
                         ">; a rules file holds <rules> with <rule> elements");
    for (pugi::xml_attribute attribute : root.attributes()) {
      if (std::string_view(attribute.name()) != "request-nodes")
        Fail(At(attribute), "<rules> takes no attribute " + std::string(attribute.name()) +
                                "; it takes request-nodes only");
      fRequestNodes = static_cast<std::size_t>(ReadPositive(attribute));
    }
    std::vector<std::unique_ptr<TReplyRule>> rules;
    std::set<std::string, std::less<>> names;
    for (pugi::xml_node child : root.children()) {
      if (!IsElementOrMarkup(child, "rule")) continue;
      auto rule = ReadRule(child);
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
    if (place < fBuffer.data() || place > fBuffer.data() + fBuffer.size()) return 0;
    return static_cast<std::size_t>(place - fBuffer.data());
  }
  // Elements are found at their "<", attributes at their name.
  std::size_t At(pugi::xml_node node) const {
    const std::size_t offset = Offset(node.name());
    return offset > 0 ? offset - 1 : 0;
  }
  std::size_t At(pugi::xml_attribute attribute) const { return Offset(attribute.name()); }
  std::size_t ValueAt(pugi::xml_attribute attribute) const { return Offset(attribute.value()); }
  // The text of an attribute with its references resolved: the buffer keeps them as
  // written, so that every place stays where it was.
  static std::string Value(pugi::xml_attribute attribute) {
    pugi::xml_document holder;
    const std::string text = std::string("<a>") + attribute.value() + "</a>";
    holder.load_buffer(text.data(), text.size());
    return holder.first_child().text().get();
  }

  // True for an element of the expected name; comments and blank text are passed
  // over (false), anything else is a mistake.
  bool IsElementOrMarkup(pugi::xml_node node, std::string_view expected) const {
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
    auto value = ParseIntegerText(Value(attribute));
    if (!value || *value < 1)
      Fail(ValueAt(attribute), std::string(attribute.name()) + "=\"" + attribute.value() +
                                   "\" is no whole number above 0; give one such as 3");
    return *value;
  }

  std::chrono::milliseconds ReadMilliseconds(pugi::xml_attribute attribute,
                                             std::string_view text) const {
    auto value = ParseIntegerText(std::string(text));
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
      rule.Fault = ParseFault(Value(attribute));
    } catch (const EFaultName& error) {
      Fail(ValueAt(attribute), prefix + error.what());
    }
    const std::string fault = "fault \"" + rule.Fault->Name() + "\"";
    const bool framed = rule.Fault->FitsFramed();
    const bool http = rule.Fault->FitsHttp();
    if (rule.Listener == "tcp" && !framed)
      Fail(ValueAt(attribute),
           prefix + fault + " has no meaning over framed TCP; give it to a rule with "
                            "listener=\"http\" or listener=\"https\"");
    if ((rule.Listener == "http" || rule.Listener == "https") && !http)
      Fail(ValueAt(attribute), prefix + fault + " has no meaning over HTTP; give it to a rule "
                                                "with listener=\"tcp\"");
    if (rule.Listener.empty() && !framed)
      Fail(ValueAt(attribute), prefix + fault + " fits HTTP and HTTPS only; add "
                                                "listener=\"http\" or listener=\"https\"");
    if (rule.Listener.empty() && !http)
      Fail(ValueAt(attribute), prefix + fault + " fits framed TCP only; add listener=\"tcp\"");
  }

  std::unique_ptr<TReplyRule> ReadRule(pugi::xml_node element) {
    auto rule = std::make_unique<TReplyRule>();
    for (pugi::xml_attribute attribute : element.attributes())
      if (!kRuleAttributes.contains(attribute.name()))
        Fail(At(attribute), "<rule> has no attribute " + std::string(attribute.name()) +
                                "; use " + kRuleAttributeList);
    pugi::xml_attribute name = element.attribute("name");
    if (!name || Value(name).empty())
      Fail(At(element), "the rule has no name; give it one, as in name=\"declined card\"");
    rule->Name = Value(name);
    pugi::xml_attribute message = element.attribute("message");
    if (!message || Value(message).empty())
      Fail(At(element), "rule \"" + rule->Name +
                            "\" names no message; give one, as in message=\"Bill\", or "
                            "message=\"*\" for any");
    rule->Message = Value(message);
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
      rule->WhenQuery = std::make_shared<pugi::xpath_query>();
      try {
        *rule->WhenQuery = pugi::xpath_query(rule->When.c_str());
      } catch (const pugi::xpath_exception& error) {
        // The place inside the expression is exact when it holds no references.
        const std::size_t inside = rule->When == when.value()
                                       ? static_cast<std::size_t>(
                                             std::max<std::ptrdiff_t>(error.result().offset, 0))
                                       : 0;
        Fail(ValueAt(when) + inside, "when=\"" + rule->When + "\" does not compile as XPath 1.0 (" +
                                         error.result().description() + "); correct it");
      }
      RecogniseSimpleWhen(*rule);
    }
    if (pugi::xml_attribute listener = element.attribute("listener")) {
      rule->Listener = Value(listener);
      if (rule->Listener != "tcp" && rule->Listener != "http" && rule->Listener != "https")
        Fail(ValueAt(listener), "listener=\"" + rule->Listener +
                                    "\" is no listener; use tcp, http or https");
    }
    if (pugi::xml_attribute fault = element.attribute("fault")) ReadFault(*rule, fault);
    if (pugi::xml_attribute first = element.attribute("first")) rule->First = ReadPositive(first);
    if (pugi::xml_attribute every = element.attribute("every")) rule->Every = ReadPositive(every);
    if (pugi::xml_attribute cycle = element.attribute("cycle")) {
      const std::string value = Value(cycle);
      if (value != "yes" && value != "no")
        Fail(ValueAt(cycle), "cycle=\"" + value + "\" is neither yes nor no");
      rule->Cycle = value == "yes";
    }
    if (pugi::xml_attribute result = element.attribute("result")) {
      auto code = ParseIntegerText(Value(result));
      if (!code)
        Fail(ValueAt(result), "result=\"" + Value(result) +
                                  "\" is no result code; give a whole number, as in result=\"87\"");
      rule->Result = static_cast<std::int32_t>(*code);
    }
    if (pugi::xml_attribute delay = element.attribute("delay")) {
      const std::string value = Value(delay);
      const std::size_t dots = value.find("..");
      if (dots == std::string::npos) {
        rule->DelayMin = ReadMilliseconds(delay, value);
        rule->DelayMax = *rule->DelayMin;
      } else {
        rule->DelayMin = ReadMilliseconds(delay, std::string_view(value).substr(0, dots));
        rule->DelayMax = ReadMilliseconds(delay, std::string_view(value).substr(dots + 2));
        if (rule->DelayMax < *rule->DelayMin)
          Fail(ValueAt(delay), "delay=\"" + value + "\": the range ends before it starts; write "
                                                    "the shorter delay first");
      }
    }
    for (pugi::xml_node child : element.children()) {
      if (!IsElementOrMarkup(child, "reply")) continue;
      for (pugi::xml_attribute attribute : child.attributes())
        if (std::string_view(attribute.name()) != "file")
          Fail(At(attribute), "<reply> has no attribute " + std::string(attribute.name()) +
                                  "; it takes file only");
      pugi::xml_attribute file = child.attribute("file");
      if (!file || Value(file).empty())
        Fail(At(child), "<reply> names no file; give one, as in <reply file=\"Bill.Declined.xml\"/>");
      const std::string fileName = Value(file);
      if (!IsPlainFileName(fileName))
        Fail(ValueAt(file), "file=\"" + fileName +
                                "\" is no plain file name; reply files lie beside the rules file");
      try {
        rule->Replies.push_back(std::make_shared<TRuleReplyFile>(fFolder, fileName));
      } catch (const ERulesError&) {
        throw;  // a mistake inside the reply file, told at its own place
      } catch (const std::exception& error) {
        Fail(ValueAt(file), error.what());
      }
    }
    if (!rule->Replies.empty() && rule->Result)
      Fail(At(element), "rule \"" + rule->Name +
                            "\" has both reply files and a result; keep one of them");
    return rule;
  }

  std::string fText;    // as read, for telling places
  std::string fBuffer;  // parsed in place
  std::string fFile;
  fs::path fFolder;
  std::size_t fRequestNodes = kDefaultRequestNodes;
};

std::mt19937& RandomGenerator() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return generator;
}

}  // namespace

TRuleReplyFile::TRuleReplyFile(fs::path folder, std::string name)
    : fFolder(std::move(folder)), fName(std::move(name)) {
  struct stat status;
  const fs::path path = fFolder / fName;
  if (::stat(path.c_str(), &status) != 0)
    throw EProtocolError("the reply file \"" + fName + "\" is not in " + fFolder.string() +
                         "; create it there or correct the name");
  fTemplate = Read();
  fStatus = status;
}

std::shared_ptr<const TReplyTemplate> TRuleReplyFile::Read() const {
  const fs::path path = fFolder / fName;
  std::string text = LoadFromFileUTF8(fFolder, fName);
  auto compiled = std::make_shared<const TReplyTemplate>(std::move(text), path.string());
  return compiled;
}

std::shared_ptr<const TReplyTemplate> TRuleReplyFile::Current() const {
  struct stat status;
  const fs::path path = fFolder / fName;
  if (::stat(path.c_str(), &status) != 0)
    throw EProtocolError("The reply file \"" + path.string() + "\" is gone");
  std::lock_guard lock(fLock);
  if (SameIdentity(status, fStatus) && IsSettled(status)) return fTemplate;
  try {
    fTemplate = Read();
  } catch (const std::exception&) {
    fStatus = {};
    throw;
  }
  fStatus = status;
  return fTemplate;
}

std::shared_ptr<const TReplyRules> TReplyRules::Read(const fs::path& file) {
  std::string text;
  try {
    text = ReadFileText(file);
  } catch (const std::exception& error) {
    throw ERulesError(file.string() + ": " + error.what() + "; check the file and its rights");
  }
  return Parse(std::move(text), file);
}

std::shared_ptr<const TReplyRules> TReplyRules::Parse(std::string text, const fs::path& file) {
  auto rules = std::make_shared<TReplyRules>();
  TRulesReader reader(std::move(text), file);
  rules->fRules = reader.Read();
  rules->fRequestNodes = reader.RequestNodes();
  rules->fWarnings = std::move(reader.Warnings);
  for (auto& rule : rules->fRules) {
    if (rule->WhenPath.empty()) continue;
    auto known = std::find(rules->fPaths.begin(), rules->fPaths.end(), rule->WhenPath);
    rule->WhenPathIndex = static_cast<std::size_t>(known - rules->fPaths.begin());
    if (known == rules->fPaths.end()) rules->fPaths.push_back(rule->WhenPath);
  }
  return rules;
}

TRuleMatch TReplyRules::Match(const pugi::xml_document& request, std::string_view messageName,
                              std::string_view listener) const {
  TRuleMatch match;
  // How far the nearest rule of the message's own name got: listener, when, counts.
  enum TStage { kListener, kWhen, kCount };
  int nearestStage = -1;
  const TReplyRule* nearest = nullptr;
  std::uint64_t nearestCount = 0;
  std::vector<std::optional<std::vector<std::string>>> pathValues(fPaths.size());
  for (const auto& owned : fRules) {
    const TReplyRule& rule = *owned;
    const bool own = rule.Message == messageName;
    if (!own && rule.Message != "*") continue;
    int stage = kListener;
    std::uint64_t count = 0;
    if (rule.Listener.empty() || rule.Listener == listener) {
      stage = kWhen;
      bool holds = true;
      if (!rule.WhenPath.empty()) {
        auto& values = pathValues[rule.WhenPathIndex];
        if (!values) CollectPathValues(request, rule.WhenPath, 0, values.emplace());
        holds = HoldsFor(*values, rule.WhenLiteral);
      } else if (rule.WhenQuery) {
        holds = rule.WhenQuery->evaluate_boolean(request);
      }
      if (holds) {
        stage = kCount;
        count = ++rule.Matches;
        const bool beyondFirst = rule.First > 0 && count > static_cast<std::uint64_t>(rule.First);
        const bool offBeat = rule.Every > 0 && count % static_cast<std::uint64_t>(rule.Every) != 0;
        if (!beyondFirst && !offBeat) {
          match.Rule = &rule;
          match.Seq = ++rule.Answers;
          return match;
        }
      }
    }
    if (own && stage > nearestStage) {
      nearestStage = stage;
      nearest = &rule;
      nearestCount = count;
    }
  }
  if (!nearest) return match;
  // Told only for the one nearest rule: the words cost more than the tests.
  std::string why;
  if (nearestStage == kListener) {
    why = "listener " + nearest->Listener + ", the request came over " +
          (listener.empty() ? std::string("no listener") : std::string(listener));
  } else if (nearestStage == kWhen) {
    why = "when " + nearest->When + " is false";
  } else {
    const bool beyondFirst =
        nearest->First > 0 && nearestCount > static_cast<std::uint64_t>(nearest->First);
    why = beyondFirst ? "first=\"" + std::to_string(nearest->First) + "\""
                      : "every=\"" + std::to_string(nearest->Every) + "\"";
    why += " and this is match " + std::to_string(nearestCount);
  }
  match.NearMiss = "nearest \"" + nearest->Name + "\": " + why;
  return match;
}

bool EvaluateWhen(const TReplyRule& rule, const pugi::xml_document& request) {
  if (!rule.WhenPath.empty()) {
    std::vector<std::string> values;
    CollectPathValues(request, rule.WhenPath, 0, values);
    return HoldsFor(values, rule.WhenLiteral);
  }
  return !rule.WhenQuery || rule.WhenQuery->evaluate_boolean(request);
}

std::optional<std::chrono::milliseconds> TReplyRules::ChooseDelay(const TReplyRule& rule) {
  if (!rule.DelayMin) return std::nullopt;
  if (rule.DelayMax <= *rule.DelayMin) return rule.DelayMin;
  std::uniform_int_distribution<std::int64_t> span(rule.DelayMin->count(), rule.DelayMax.count());
  return std::chrono::milliseconds(span(RandomGenerator()));
}

const TRuleReplyFile* TReplyRules::ChooseReplyFile(const TReplyRule& rule, std::uint64_t seq) {
  if (rule.Replies.empty() || seq == 0) return nullptr;
  const std::uint64_t count = rule.Replies.size();
  const std::uint64_t index = rule.Cycle ? (seq - 1) % count : std::min(seq - 1, count - 1);
  return rule.Replies[index].get();
}

TRulesFile::TRulesFile(std::vector<fs::path> folders) : fFolders(std::move(folders)) {}

TRulesFile::~TRulesFile() {
  StopLooking();
}

void TRulesFile::StopLooking() {
  if (!fLooker.joinable()) return;
  {
    std::lock_guard guard(fLookLock);
    fLookEnding = true;
  }
  fLookWake.notify_one();
  fLooker.join();
}

void TRulesFile::LookWithoutTraffic() {
  if (fLooker.joinable()) return;
  fLooker = std::thread([this] {
    std::unique_lock guard(fLookLock);
    while (!fLookWake.wait_for(guard, kRulesLookAgain, [this] { return fLookEnding; })) {
      guard.unlock();
      Current(nullptr);
      guard.lock();
    }
  });
}

std::unique_ptr<TRulesFile> TRulesFile::Explicit(fs::path file) {
  std::unique_ptr<TRulesFile> rules(new TRulesFile());
  rules->fExplicit = true;
  rules->fFound = std::move(file);
  rules->fLocateNeeded = false;
  return rules;
}

void TRulesFile::Locate() {
  fLocateNeeded = false;
  for (const fs::path& folder : fFolders) {
    const fs::path path = folder / kRulesFileName;
    struct stat status;
    if (::stat(path.c_str(), &status) == 0) {
      if (path != fFound) {
        fReloaded = true;
        fFound = path;
        fStatus = {};
        fSettled = false;
        fText.clear();
        fRules = nullptr;
        fError.clear();
      }
      return;
    }
  }
  if (!fFound.empty()) fReloaded = true;
  fFound.clear();
  fRules = nullptr;
  fText.clear();
  fError.clear();
}

std::string TRulesFile::Refresh(bool force) {
  struct stat status;
  if (::stat(fFound.c_str(), &status) != 0) {
    if (!fExplicit) {
      fLocateNeeded = true;
      return {};
    }
    const std::string error = fFound.string() + ": the rules file is gone; the last good rules " +
                              "stay in force until it is back";
    if (error == fError) return {};
    fError = error;
    fReloaded = true;
    return fError;
  }
  if (!force && fSettled && SameIdentity(status, fStatus)) return {};
  const bool settled = IsSettled(status);
  std::string text;
  try {
    text = ReadFileText(fFound);
  } catch (const std::exception& error) {
    const std::string message = fFound.string() + ": " + error.what();
    if (message == fError) return {};
    fError = message;
    fReloaded = true;
    return fError;
  }
  fStatus = status;
  fSettled = settled;
  // The same text again (a touch, or a read while the file was fresh): the counts go on.
  if (fRules && text == fText && fError.empty()) return {};
  if (!fError.empty() && text == fFailedText) return {};
  try {
    fRules = TReplyRules::Parse(text, fFound);
    fText = std::move(text);
    fError.clear();
    fFailedText.clear();
    fReloaded = true;
    // Told once, as an error is, when the rules that hold them are read.
    std::string warnings;
    for (const std::string& warning : fRules->Warnings()) warnings += warning + "\n";
    if (!warnings.empty()) warnings.pop_back();
    return warnings;
  } catch (const ERulesError& error) {
    // The same mistake in a text edited again is no change of what is in force.
    if (fError != error.what()) fReloaded = true;
    fError = error.what();
    fFailedText = std::move(text);
    return fError;
  }
}

void TRulesFile::ReadNow() {
  std::lock_guard lock(fLock);
  if (!fExplicit) Locate();
  if (fFound.empty()) return;
  if (fExplicit && !fs::exists(fFound))
    throw ERulesError(fFound.string() + ": there is no such file; give the path of a rules file");
  Refresh(true);
  // The caller hears of this read from here; the reload sink of later ones.
  fReloaded = false;
  if (!fError.empty()) throw ERulesError(fError);
}

std::shared_ptr<const TReplyRules> TRulesFile::Current(const TLogSink& log) {
  // The folders are looked at on a clock: a folder watch hears of every file made
  // anywhere above it, and on a busy machine that is most requests.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  if (fAbsent.load(std::memory_order_acquire) &&
      now < fLookAgainAt.load(std::memory_order_relaxed))
    return nullptr;
  std::string error;
  std::shared_ptr<const TReplyRules> rules;
  std::optional<TReload> reload;
  {
    std::lock_guard lock(fLock);
    const fs::path before = fFound;
    auto look = [&]() -> std::shared_ptr<const TReplyRules> {
      if (!fExplicit && (fLocateNeeded || now >= fLookAgainAt.load(std::memory_order_relaxed))) {
        Locate();
        fLookAgainAt.store(now + std::chrono::nanoseconds(kRulesLookAgain).count(),
                           std::memory_order_relaxed);
      }
      if (fFound.empty()) {
        fAbsent.store(true, std::memory_order_release);
        return nullptr;
      }
      fAbsent.store(false, std::memory_order_relaxed);
      error = Refresh(false);
      if (fLocateNeeded) {  // the file went away: another folder may hold one
        Locate();
        if (fFound.empty()) {
          fAbsent.store(true, std::memory_order_release);
          return nullptr;
        }
        error = Refresh(false);
      }
      return fRules;
    };
    rules = look();
    if (fReloaded && fReloadSink) {
      fReloaded = false;
      reload = ReloadLocked(before);
    }
  }
  // Told once the lock is let go: a sink may well ask for the status.
  if (reload)
    fReloadSink(*reload);
  else if (!error.empty() && log)
    log(error);
  return rules;
}

std::string TRulesFile::Status() const {
  std::lock_guard lock(fLock);
  return StatusLocked();
}

std::string TRulesFile::ShortStatus() const {
  std::lock_guard lock(fLock);
  std::string status = StatusLocked();
  // Errors name the rules file, or a reply file beside it, by its whole path.
  const std::string folder = fFound.parent_path().string() + "/";
  for (std::size_t at = status.find(folder); !fFound.empty() && at != std::string::npos;
       at = status.find(folder, at))
    status.erase(at, folder.size());
  return status;
}

std::string TRulesFile::StatusLocked() const {
  if (!fError.empty()) return fError;
  if (!fRules) return {};
  const std::size_t count = fRules->Count();
  return fFound.filename().string() + ": " + std::to_string(count) +
         (count == 1 ? " rule" : " rules");
}

TRulesFile::TReload TRulesFile::Reload() const {
  std::lock_guard lock(fLock);
  return ReloadLocked(fFound);
}

TRulesFile::TReload TRulesFile::ReloadLocked(const fs::path& before) const {
  TReload reload{.Status = StatusLocked(),
                 .Error = fError,
                 .File = fFound.empty() ? before : fFound,
                 .Count = fRules ? fRules->Count() : 0};
  if (fError.empty() && fRules) reload.Warnings = fRules->Warnings();
  return reload;
}
