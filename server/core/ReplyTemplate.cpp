#include "ReplyTemplate.h"

#include <algorithm>
#include <iterator>
#include <random>
#include <utility>

#include "RandomSource.h"
#include "ServerTabs.h"
#include "Utf8Text.h"
#include "WellFormedXml.h"

namespace {

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";
constexpr int kMostRandomDigits = 64;
constexpr const char* kKnownPlaceholders =
    "use {{/xpath}}, {{now}}, {{now+SECONDS}}, {{now-SECONDS}}, {{seq}}, {{tab:CONTROL}} or "
    "{{random:DIGITS}}";

// A whole non-negative number of at most 18 digits, or -1.
long long ReadCount(std::string_view text) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != text.npos)
    return -1;
  return std::stoll(std::string(text));
}

// The text a filled template would have if every placeholder gave nothing, and where
// each stretch of it stands in the template, so that a fault in it is placed in the
// file as written.
struct TEmptyFilling {
  std::string Text;
  std::vector<std::pair<std::size_t, std::size_t>> Stretches;  // {in Text, in the template}

  std::size_t TemplateOffset(std::size_t offset) const {
    auto after = std::upper_bound(
        Stretches.begin(), Stretches.end(), offset,
        [](std::size_t value, const auto& stretch) { return value < stretch.first; });
    if (after == Stretches.begin()) return offset;
    const auto& [inText, inTemplate] = *std::prev(after);
    return inTemplate + (offset - inText);
  }
};

TEmptyFilling EmptyFilling(std::string_view text) {
  TEmptyFilling out;
  std::size_t at = 0;
  for (;;) {
    std::size_t open = text.find(kOpen, at);
    if (open == text.npos) break;
    std::size_t close = text.find(kClose, open + kOpen.size());
    out.Stretches.emplace_back(out.Text.size(), at);
    out.Text.append(text.substr(at, open - at));
    at = close + kClose.size();
  }
  out.Stretches.emplace_back(out.Text.size(), at);
  out.Text.append(text.substr(at));
  return out;
}

// Whether every placeholder of the template stands in an element's content, where no
// text Fill writes can make the reply ill-formed, so that Fill need not parse it.
// Each placeholder gives XML characters that are digits, "-", ":" and "T" ({{now}},
// {{seq}}, {{random}}) or escaped text (EscapeXmlText: no "<" or ">", and "&" only
// to begin a reference it writes itself). Content is character data and markup; a
// placeholder that stands where an empty element would be well-formed content gives
// character data, which may hold anything but "<", a bare "&" and "]]>". Its text has
// neither "<" nor a bare "&", and a "]]>" would need a ">" from the template right
// after it, alone or behind a "]": so no placeholder may be followed by "]" or ">".
// Fill still checks that the values it escapes are XML characters.
bool PlaceholdersStayInContent(std::string_view text) {
  constexpr std::string_view kStandIn = "<k/>";
  std::string probe;
  std::vector<std::size_t> standIns;  // where each stand-in's name begins in probe
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = text.find(kOpen, at);
    if (open == text.npos) break;
    const std::size_t close = text.find(kClose, open + kOpen.size()) + kClose.size();
    if (close < text.size() && (text[close] == ']' || text[close] == '>')) return false;
    probe.append(text.substr(at, open - at));
    standIns.push_back(probe.size() + 1);
    probe.append(kStandIn);
    at = close;
  }
  probe.append(text.substr(at));
  if (FindXmlFault(probe)) return false;
  pugi::xml_document document;
  if (!document.load_buffer(probe.data(), probe.size(), pugi::parse_default, pugi::encoding_utf8))
    return false;
  // The stand-ins that are elements inside an element, by where their names begin.
  std::vector<std::size_t> inContent;
  for (pugi::xml_node node = document.document_element(); node;) {
    if (node.type() == pugi::node_element && node.parent().type() == pugi::node_element &&
        !node.first_child() && std::string_view(node.name()) == "k")
      inContent.push_back(static_cast<std::size_t>(node.offset_debug()));
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && !node.next_sibling()) node = node.parent();
    if (node) node = node.next_sibling();
  }
  return std::all_of(standIns.begin(), standIns.end(), [&](std::size_t standIn) {
    return std::find(inContent.begin(), inContent.end(), standIn) != inContent.end();
  });
}

// Whether a text is XML characters throughout.
bool IsCarriedText(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = CarriedCharacterLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace

std::string DescribeTextPlace(const std::string& file, std::string_view text, std::size_t offset,
                              const std::string& message) {
  const TTextPlace place = FindTextPlace(text, offset);
  return file + ":" + std::to_string(place.Line) + ":" + std::to_string(place.Column) + ": " +
         message;
}

std::string EscapeXmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\r':  // a raw one reaches the reader as a line feed
        out += "&#13;";
        break;
      default: out += ch;
    }
  }
  return out;
}

TReplyTemplate::TReplyTemplate(std::string text, const std::string& file) : fFile(file) {
  auto fail = [&](std::size_t offset, const std::string& message) {
    throw ERulesError(DescribeTextPlace(file, text, offset, message));
  };
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = text.find(kOpen, at);
    if (open == text.npos) break;
    const std::size_t inside = open + kOpen.size();
    const std::size_t close = text.find(kClose, inside);
    if (close == text.npos) fail(open, "the placeholder has no closing }}; close it with }}");
    if (open > at) fPieces.emplace_back(text.substr(at, open - at));
    const std::string name = text.substr(inside, close - inside);
    fHasPlaceholders = true;
    if (name == "now") {
      fPieces.emplace_back(TNow{0});
    } else if (name.starts_with("now+") || name.starts_with("now-")) {
      const long long seconds = ReadCount(std::string_view(name).substr(4));
      if (seconds < 0)
        fail(open, "{{" + name + "}}: give the seconds as a whole number, as in {{now+3600}}");
      fPieces.emplace_back(TNow{name[3] == '+' ? seconds : -seconds});
    } else if (name == "seq") {
      fPieces.emplace_back(TSeq{});
    } else if (name.starts_with("tab:")) {
      std::string control = name.substr(4);
      if (!ServerTabDefaults().Texts.contains(control))
        fail(open, "{{" + name + "}}: the server's tabs have no edit field " + control +
                       "; name one such as Edit17 (\"Card:\")");
      fPieces.emplace_back(TTab{std::move(control)});
    } else if (name.starts_with("random:")) {
      const long long digits = ReadCount(std::string_view(name).substr(7));
      if (digits < 1 || digits > kMostRandomDigits)
        fail(open, "{{" + name + "}}: give from 1 to " + std::to_string(kMostRandomDigits) +
                       " digits, as in {{random:8}}");
      fPieces.emplace_back(TRandom{static_cast<int>(digits)});
    } else if (name.starts_with("/")) {
      auto query = std::make_shared<pugi::xpath_query>();
      try {
        *query = pugi::xpath_query(name.c_str());
      } catch (const pugi::xpath_exception& error) {
        fail(inside + static_cast<std::size_t>(std::max<std::ptrdiff_t>(error.result().offset, 0)),
             "{{" + name + "}}: the XPath does not compile (" + error.result().description() +
                 "); correct it");
      }
      fPieces.emplace_back(TXPath{std::move(query)});
    } else {
      fail(open, "{{" + name + "}} is no placeholder; " + kKnownPlaceholders);
    }
    at = close + kClose.size();
  }
  if (at < text.size()) fPieces.emplace_back(text.substr(at));

  // A reply that is ill-formed whatever its placeholders give can never be sent.
  const TEmptyFilling empty = EmptyFilling(text);
  if (auto fault = FindXmlFault(empty.Text)) {
    const std::string where = fHasPlaceholders ? " even with its placeholders left empty" : "";
    throw ERulesError(DescribeTextPlace(
        file, text, empty.TemplateOffset(fault->Offset),
        "the reply is not well-formed XML" + where + " (" + fault->Reason + "); correct the file"));
  }
  fChecksFill = fHasPlaceholders && !PlaceholdersStayInContent(text);
}

std::string TReplyTemplate::Fill(const TTemplateInput& input) const {
  std::mt19937& random = ThreadRandom();
  std::string out;
  bool check = fChecksFill;
  // A request or a tab field may carry what XML cannot: then the reply is parsed.
  auto addEscaped = [&](std::string_view value) {
    const std::string escaped = EscapeXmlText(value);
    if (!check && !IsCarriedText(escaped)) check = true;
    out += escaped;
  };
  for (const TPiece& piece : fPieces) {
    if (auto* literal = std::get_if<std::string>(&piece)) {
      out += *literal;
    } else if (auto* now = std::get_if<TNow>(&piece)) {
      out += FormatWireDateTime(AddSeconds(input.Now, now->Offset));
    } else if (std::holds_alternative<TSeq>(piece)) {
      out += std::to_string(input.Seq);
    } else if (auto* tab = std::get_if<TTab>(&piece)) {
      const std::string& value =
          input.Tabs ? input.Tabs->Text(tab->Control) : ServerTabDefaults().Text(tab->Control);
      addEscaped(value);
    } else if (auto* digits = std::get_if<TRandom>(&piece)) {
      std::uniform_int_distribution<int> digit(0, 9);
      for (int i = 0; i < digits->Digits; ++i) out += static_cast<char>('0' + digit(random));
    } else if (auto* xpath = std::get_if<TXPath>(&piece)) {
      // An XPath's string value is the text of the first node it selects.
      if (input.Request) addEscaped(xpath->Query->evaluate_string(*input.Request));
    }
  }
  if (check) {
    if (auto fault = FindXmlFault(out))
      throw EProtocolError("The reply filled from \"" + fFile +
                           "\" is not well-formed XML: " + fault->Reason +
                           "; the request gets the failure reply");
  }
  return out;
}
