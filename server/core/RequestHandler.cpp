#include "RequestHandler.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "ExchangeLog.h"
#include "FrameReceiver.h"
#include "HeldFiles.h"
#include "IntegerText.h"
#include "MessageEnvelope.h"
#include "PaymentTerminal.h"
#include "ProtocolError.h"
#include "ResponseFiles.h"
#include "RuleDecision.h"
#include "ServerTabs.h"

namespace {

// A response file from the first folder that holds one of that name.
// An entry that is no file is passed over, and passedOver says so.
std::optional<std::string> LoadFirstPresent(TResponseFiles& files, const TServerContext& context,
                                            const std::string& name,
                                            const TPassedOverSink& passedOver) {
  if (context.HeldFiles)
    if (auto held = context.HeldFiles->Find(name)) return *held;
  return files.LoadFirstPresent(context.ProgramFolder, context.MoreResponseFolders, name,
                                passedOver);
}

// A fixed response file must exist somewhere; when none does, the error names the
// program folder's file, as a peer and the operator expect.
std::string LoadFixedReply(TResponseFiles& files, const TServerContext& context,
                           const std::string& name, const TPassedOverSink& passedOver) {
  if (auto text = LoadFirstPresent(files, context, name, passedOver)) return *text;
  return files.Load(context.ProgramFolder, name);
}

const std::set<std::string, std::less<>> kKnownMessages = {
    "ItemIssue",
    "TicketsErase",
    "Exit",
    "Bill",
    "CardDelivery",
    "Unlock",
    "CardInfo",
    "CardInfo01",
    "CardInfo02",
    "BlackList",
    "WhiteList",
    "Repair",
    "Disable",
    "GetCard",
    "LockerInfo",
    "LockersInfo",
    "ExternalDeliveryInfo",
    "ExternalDeliveryPost",
    "Barcode",
    "Occupation",
    "External",
    "MemberExport",
    "MemberImport",
    "LockerUserKey",
    "LockerEvent",
    "LockerORBLANSale",
    "LockerORBLANFree",
    "LockerORBLANInfo",
    "BlackListReset",
    "LockerFailSafeReset",
    "LockerFailSafeModify",
    "MemberCardReset",
    "MemberCardAdd",
    "Hardware",
};

// Known messages that are only ever answered from their response file.
const std::set<std::string, std::less<>> kFileOnlyMessages = {
    "CardInfo02", "LockerInfo",   "LockersInfo",  "ExternalDeliveryInfo",
    "Occupation", "MemberExport", "MemberImport", "LockerORBLANInfo",
};

// Messages whose parameters must name a card.
const std::set<std::string, std::less<>> kCardMessages = {
    "ItemIssue", "TicketsErase", "Exit",       "CardDelivery", "CardInfo", "BlackList",
    "WhiteList", "CardInfo01",   "CardInfo02", "Repair",       "Disable",  "External",
};

constexpr const char* kCardInfo01OtherVersions = "CardInfo01.ver11.Result.xml";

constexpr std::int32_t kFailureCode = 87;

// The working values of one call.
struct TRequestState {
  std::int32_t ResultCode = kFailureCode;
  std::string_view UserData;  // in the request's document, which outlives the reply
  bool PinPresent = false;
  bool RuleResult = false;  // a rule set the result code: no checks, no fixed file
  std::string MessageName;
  std::string MessageVersion;
};

[[noreturn]] void Refuse(const std::string& why) {
  throw EProtocolError(why);
}

// The request is parsed once, with comments, processing instructions and every
// white-space text kept: inside an item list they are not items, so they refuse the
// request. ReadText gives the texts the reading rules give without them.
constexpr unsigned kRequestParseOptions = pugi::parse_default | pugi::parse_declaration |
                                          pugi::parse_comments | pugi::parse_pi |
                                          pugi::parse_ws_pcdata;

void ParseRequest(pugi::xml_document& document, const std::string& text) {
  if (text.empty()) return;  // no root element: the checks refuse it
  RequireWellFormedXml(text);
  if (document.load_buffer(text.data(), text.size(), kRequestParseOptions, pugi::encoding_utf8))
    return;
  // The envelope's own parse gives the error that names line and place.
  TMessageDocument envelope(text);
  throw EXmlParseError("The request is not well-formed XML");
}

bool IsWhiteSpace(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Element text by the reading rules. Every white-space text was kept, but the
// envelope's parse keeps one only as the element's whole content: as its last node
// with no node before it. Comments and processing instructions are passed over; when
// markupCounts they still count as a node before (the item lists were read from a
// parse that kept them, and so are their fields).
// The text stays in the element's document: a large userdata is never copied.
std::optional<std::string_view> ReadText(pugi::xml_node element, bool markupCounts) {
  std::optional<std::string_view> text = std::string_view();
  bool nodeBefore = false;
  int nodes = 0;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_comment || child.type() == pugi::node_pi) {
      nodeBefore = nodeBefore || markupCounts;
      continue;
    }
    const bool blank = child.type() == pugi::node_pcdata && IsWhiteSpace(child.value());
    if (blank && (nodeBefore || child.next_sibling())) continue;
    nodeBefore = true;
    if (++nodes > 1) return std::nullopt;
    if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) return std::nullopt;
    text = child.value();
  }
  return text;
}

// The text of an element that must be there and hold text only (possibly empty).
std::string ReadRequiredText(pugi::xml_node parent, std::string_view name) {
  pugi::xml_node element = FindChildElement(parent, name);
  if (!element) Refuse("missing " + std::string(name));
  auto text = ReadText(element, false);
  if (!text) Refuse(std::string(name) + " holds elements");
  return std::string(*text);
}

std::string ReadNonEmptyText(pugi::xml_node parent, std::string_view name) {
  std::string text = ReadRequiredText(parent, name);
  if (text.empty()) Refuse("empty " + std::string(name));
  return text;
}

void CheckIntegerElement(pugi::xml_node parameters, std::string_view name) {
  if (!FindChildElement(parameters, name)) return;
  if (!ParseIntegerText(ReadNonEmptyText(parameters, name)))
    Refuse(std::string(name) + " is no integer");
}

std::optional<std::string> ReadField(pugi::xml_node parent, std::string_view name) {
  pugi::xml_node element = FindChildElement(parent, name);
  if (!element) return std::nullopt;
  auto text = ReadText(element, true);
  if (!text) Refuse(std::string(name) + " holds elements");
  return std::string(*text);
}

std::string ReadNonEmptyField(pugi::xml_node parent, std::string_view name) {
  auto text = ReadField(parent, name);
  if (!text) Refuse("missing " + std::string(name));
  if (text->empty()) Refuse("empty " + std::string(name));
  return *text;
}

// The entries of a list, each checked to be an element of entryName.
template <typename TVisit>
void VisitListEntries(pugi::xml_node list, std::string_view entryName, TVisit visit) {
  for (pugi::xml_node child = list.first_child(); child; child = child.next_sibling()) {
    bool text = child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata;
    if (text && IsWhiteSpace(child.value())) continue;
    if (child.type() != pugi::node_element || entryName != child.name())
      Refuse("a " + std::string(list.name()) + " entry is not " + std::string(entryName));
    visit(child);
  }
}

// The identifier of an item or payment: its id, or its import when it has no id.
std::string ReadIdentifier(pugi::xml_node entry) {
  if (FindChildElement(entry, "id")) return ReadNonEmptyField(entry, "id");
  return ReadNonEmptyField(entry, "import");
}

void LogItemsAndPayments(pugi::xml_node parameters, bool withPayments, const TLogSink& log) {
  auto addLine = [&log](const std::string& line) {
    if (log) log(line);
  };
  std::string line;  // one buffer for every entry's line
  if (pugi::xml_node items = FindChildElement(parameters, "items")) {
    VisitListEntries(items, "item", [&](pugi::xml_node item) {
      line = "item: ";
      line += ReadIdentifier(item);
      line += ", ";
      line += ReadNonEmptyField(item, "value");
      line += ", ";
      line += ReadNonEmptyField(item, "num");
      line += 'x';
      addLine(line);
    });
  }
  if (!withPayments) return;
  if (pugi::xml_node payments = FindChildElement(parameters, "payments")) {
    VisitListEntries(payments, "payment", [&](pugi::xml_node payment) {
      line = "payment: ";
      line += ReadIdentifier(payment);
      line += ", ";
      line += ReadNonEmptyField(payment, "value");
      if (FindChildElement(payment, "count")) {
        line += ", ";
        line += ReadNonEmptyField(payment, "count");
      }
      addLine(line);
    });
  }
}

TPaymentTerminal& ProgramTerminal(TServerContext& context) {
  static TPaymentTerminal standalone;
  return context.Terminal ? *context.Terminal : standalone;
}

// Phase B: every check of the request. Gives the reply text when a response file
// answers; throws on the first failure, leaving state as it stood then.
std::optional<std::string> CheckRequest(const pugi::xml_document& document, TRequestState& state,
                                        TServerContext& context, TResponseFiles& files,
                                        const TServerTabs& tabs) {
  pugi::xml_node package = document.document_element();
  if (!package || std::string_view(package.name()) != "package") Refuse("root is not package");

  if (pugi::xml_node userData = FindChildElement(package, "userdata")) {
    auto userText = ReadText(userData, false);
    if (!userText || userText->empty()) Refuse("bad userdata");
    state.UserData = *userText;
  }

  pugi::xml_node header = FindChildElement(package, "header");
  if (!header) Refuse("missing header");
  state.MessageName = ReadNonEmptyText(header, "name");
  context.MessageName = state.MessageName;
  const std::string& name = state.MessageName;

  const TRuleDecision rule = DecideByRules(document, name, context);
  std::string replyFileName = name + ".Result.xml";
  {
    // Nothing is parsed or composed during a wait: other large requests go meanwhile.
    const bool terminalWaits = TPaymentTerminal::Waits(name);
    TLargeDocumentGate::TAside aside(rule.Delay || terminalWaits ? context.LargeDocumentPass
                                                                 : nullptr);
    std::string durationText = tabs.Text("Edit20");
    // The terminal waits for these itself: a rule's delay replaces "Duration:".
    if (rule.Delay && terminalWaits)
      durationText = std::to_string(rule.Delay->count());
    else if (rule)
      WaitRuleDelay(rule, context, TTerminalClock::Steady());

    // A payment may wait here for its time or a cancel: the log shows it waiting.
    if (terminalWaits) FlushExchangeLog(context);
    replyFileName = ProgramTerminal(context).ChooseReplyFileName(
        name, replyFileName, durationText, context.Stopping,
        [&context] { return ConnectionClosed(context); });
  }

  // A rule's reply or result stands in for the response file; a cancelled payment
  // still answers with its Canceled file.
  if (rule && !replyFileName.ends_with(".Result.Canceled.xml")) {
    if (auto filled = FillRuleReply(rule, document, tabs, context)) return filled;
    if (rule.Rule->Result) {
      state.ResultCode = *rule.Rule->Result;
      state.RuleResult = true;
      if (auto version = ReadField(header, "version")) state.MessageVersion = *version;
      state.PinPresent = static_cast<bool>(FindChildElement(FindChildElement(package, "parameters"), "pin"));
      return std::nullopt;
    }
  }

  if (auto stored = LoadFirstPresent(files, context, replyFileName, context.AddLogLine))
    return stored;

  if (!kKnownMessages.contains(name)) Refuse("unknown message " + name);
  state.MessageVersion = ReadNonEmptyText(header, "version");

  pugi::xml_node parameters = FindChildElement(package, "parameters");
  if (parameters && name != "ExternalDeliveryInfo") {
    CheckIntegerElement(parameters, "pos");
    CheckIntegerElement(parameters, "user");
  }
  if (name == "ItemIssue") ReadRequiredText(parameters, "item");
  if (kCardMessages.contains(name)) ReadRequiredText(parameters, "card");

  if (!parameters) Refuse("missing parameters");
  state.PinPresent = static_cast<bool>(FindChildElement(parameters, "pin"));

  if (name == "Bill" || name == "CardDelivery")
    LogItemsAndPayments(parameters, name == "Bill", context.AddLogLine);
  if (name == "Unlock") ReadRequiredText(parameters, "locker");
  if (name == "Disable" && FindChildElement(parameters, "refund") &&
      ReadRequiredText(parameters, "refund") != "disable")
    Refuse("refund is not disable");

  state.ResultCode = 0;
  if (name == "CardDelivery" && tabs.Checked("CheckBox1")) state.ResultCode = 1;
  if (name == "LockerUserKey") {
    auto code = ParseIntegerText(tabs.Text("Edit19"));
    if (!code) Refuse("result code is no integer");
    state.ResultCode = *code;
  }
  return std::nullopt;
}

void AddCardInfo01Fields(TMessageElement parameters, const TServerTabs& tabs) {
  if (tabs.Checked("CheckBox2")) parameters.AddList("used").Add("count", tabs.Text("Edit5"));
  if (tabs.Checked("CheckBox3")) {
    TMessageElement charge = parameters.AddList("charge");
    charge.Add("minutes", tabs.Text("Edit2"));
    charge.Add("entrance", tabs.Text("Edit3"));
    charge.Add("item", tabs.Text("Edit4"));
  }
  if (tabs.Checked("CheckBox4")) {
    TMessageElement refund = parameters.AddList("refund");
    refund.Add("minutes", tabs.Text("Edit6"));
    refund.Add("entrance", tabs.Text("Edit7"));
    refund.Add("item", tabs.Text("Edit8"));
  }
  if (tabs.Checked("CheckBox5")) {
    TMessageElement lockers = parameters.AddList("lockers");
    for (auto [number, locked, location] :
         {std::array{"Edit9", "Edit10", "Edit11"}, std::array{"Edit12", "Edit13", "Edit14"}}) {
      if (tabs.Text(number).empty()) continue;
      TMessageElement locker = lockers.AddList("locker");
      locker.Add("number", tabs.Text(number));
      locker.Add("dt", tabs.Text(locked));
      locker.AddOptional("location", tabs.Text(location));
    }
  }
}

std::string ChooseExternalAction(const TServerTabs& tabs, bool pinPresent) {
  std::string action = "deny";
  static constexpr std::pair<const char*, const char*> kRadioActions[] = {
      {"RadioButton1", "allow"},
      {"RadioButton3", "capture"},
      {"RadioButton4", "change"},
      {"RadioButton5", "allowonlysignal"},
      {"RadioButton6", "captureonlysignal"},
  };
  for (auto [radio, text] : kRadioActions)
    if (tabs.Checked(radio)) action = text;
  if (!pinPresent && tabs.Checked("CheckBox6")) action = "pin request";
  if (!pinPresent && tabs.Checked("CheckBox7")) action = "pin 4 request";
  return action;
}

void AddExternalFields(TMessageElement parameters, const TServerTabs& tabs, bool pinPresent) {
  parameters.AddOptional("balance", tabs.Text("Edit15"));
  parameters.AddOptional("limit", tabs.Text("Edit16"));
  parameters.Add("action", ChooseExternalAction(tabs, pinPresent));
}

// The reply as the checks, files, rules and tabs choose it, of any length.
std::string ChooseReply(const std::string& text, TServerContext& context) {
  TRequestState state;
  pugi::xml_document document;
  ParseRequest(document, text);  // not XML: no reply at all
  TServerTabs tabs(context.Tabs ? context.Tabs->Current() : nullptr);
  TResponseFiles& files =
      context.ResponseFiles ? *context.ResponseFiles : TResponseFiles::Program();
  context.RuleOutcome = {};
  context.MessageName.clear();
  context.ResultCode.reset();

  try {
    if (auto stored = CheckRequest(document, state, context, files, tabs)) return *stored;
  } catch (const ERuleWaitEnded&) {
    throw;  // the connection or listener closed during a rule's delay: no reply
  } catch (const EPaymentWaitEnded&) {
    if (context.AddLogLine)
      context.AddLogLine("The payment was cut short: the peer closed the connection.");
    throw;  // nobody is left to answer: the listener ends the connection as at a close
  } catch (const EResponseFileRefused& refused) {
    // The operator put a file under a reply's name that cannot be one: say what.
    if (context.AddLogLine) context.AddLogLine(refused.what());
  } catch (const std::exception&) {
    // A refused request is answered with the failure reply; the cause is not logged.
  }

  TMessageBuilder reply("Result", "1.0", false);
  TMessageElement parameters = reply.Parameters();
  parameters.Add("result", std::to_string(state.ResultCode));
  std::optional<std::string> fixedReply;
  if (state.ResultCode == 0) {
    const std::string& name = state.MessageName;
    if (name == "CardInfo01") {
      if (state.MessageVersion == "1.0")
        AddCardInfo01Fields(parameters, tabs);
      else if (!state.RuleResult)
        fixedReply = LoadFixedReply(files, context, kCardInfo01OtherVersions, context.AddLogLine);
    } else if (name == "GetCard") {
      parameters.Add("card", tabs.Text("Edit17"));
    } else if (name == "External") {
      AddExternalFields(parameters, tabs, state.PinPresent);
    } else if (kFileOnlyMessages.contains(name) && !state.RuleResult) {
      // The response-file lookup above tried this name and logged what it passed over.
      fixedReply = LoadFixedReply(files, context, name + ".Result.xml", {});
    }
  }
  if (fixedReply) return *fixedReply;
  context.ResultCode = state.ResultCode;
  return reply.Text(state.UserData);
}

}  // namespace

bool ConnectionClosed(const TServerContext& context) {
  if (context.ConnectionHandle < 0) return false;
  pollfd watch{.fd = context.ConnectionHandle, .events = POLLRDHUP, .revents = 0};
  if (::poll(&watch, 1, 0) <= 0) return false;
  return (watch.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::string HandleRequest(const std::string& text, TServerContext& context) {
  std::string reply = ChooseReply(text, context);
  if (reply.size() <= kDefaultFrameLimit) return reply;
  // A client drops a longer reply with the connection, and a peer that never reads
  // would hold it in the server: the failure reply at least tells that it failed. It
  // leaves the userdata out, which alone can make a reply this long.
  if (context.AddLogLine)
    context.AddLogLine(
        "The reply of " + std::to_string(reply.size()) + " bytes is longer than a client takes (" +
        std::to_string(kDefaultFrameLimit) + " bytes); the failure reply went instead.");
  TMessageBuilder failure("Result", "1.0", false);
  failure.Parameters().Add("result", std::to_string(kFailureCode));
  context.ResultCode = kFailureCode;
  return failure.Text({});
}

bool IsKnownMessage(std::string_view name) {
  return kKnownMessages.contains(name);
}

std::vector<std::string> NearestKnownMessages(std::string_view name) {
  // Levenshtein distance, case counted as a difference of its own.
  auto distance = [&](std::string_view known) {
    std::vector<std::size_t> row(known.size() + 1);
    for (std::size_t j = 0; j <= known.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= name.size(); ++i) {
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= known.size(); ++j) {
        const std::size_t above = row[j];
        row[j] = std::min(
            {row[j] + 1, row[j - 1] + 1, diagonal + (name[i - 1] == known[j - 1] ? 0 : 1)});
        diagonal = above;
      }
    }
    return row[known.size()];
  };
  std::vector<std::string> nearest;
  std::size_t best = SIZE_MAX;
  for (const std::string& known : kKnownMessages) {
    const std::size_t d = distance(known);
    if (d < best) {
      nearest.clear();
      best = d;
    }
    if (d == best && nearest.size() < 3) nearest.push_back(known);
  }
  return nearest;
}
