#include "ServeLog.h"

#include <ctime>
#include <optional>

#include "ExchangeDetails.h"
#include "IntegerText.h"
#include "LogText.h"
#include "MessageEnvelope.h"
#include "ServerEvent.h"
#include "Utf8Text.h"

std::string FormatIsoTime(std::chrono::system_clock::time_point time) {
  std::string text;
  AppendIsoTime(text, time);
  return text;
}

void AppendIsoTime(std::string& out, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto milliseconds =
      duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
  int fraction = static_cast<int>(milliseconds % 1000);
  if (fraction < 0) {
    fraction += 1000;
    --seconds;
  }
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                fraction);
  out += text;
}

namespace {

// The text of the element at path below the root, which must be named first.
std::optional<std::string> ElementText(const TMessageDocument& document, const char* root,
                                       std::initializer_list<const char*> path) {
  pugi::xml_node node = document.Root();
  if (!node || std::string_view(node.name()) != root) return std::nullopt;
  for (const char* step : path) node = FindChildElement(node, step);
  if (!node) return std::nullopt;
  return ReadElementText(node);
}

const char* KindName(TServerEventKind kind) {
  switch (kind) {
    case TServerEventKind::Connect:
      return "connect";
    case TServerEventKind::Command:
      return "command";
    case TServerEventKind::Exchange:
      return "exchange";
    case TServerEventKind::Disconnect:
      return "disconnect";
    case TServerEventKind::Exception:
      return "exception";
    case TServerEventKind::TlsFailed:
      return "tls_failed";
  }
  return "?";
}

}  // namespace

std::string JsonString(std::string_view text) {
  // Bytes that are not UTF-8 read as the receivers read them; the replacement
  // characters that takes are written as escapes, so that the line says where they
  // stand. A text that is UTF-8 goes out as it is.
  std::string decoded;
  const bool decodedHere = !IsUtf8(text);
  if (decodedHere) text = decoded = DecodeUtf8(text);
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if (decodedHere && ch == 0xEF && text.substr(i, kReplacement.size()) == kReplacement) {
      out += "\\ufffd";
      i += kReplacement.size() - 1;
    } else if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (ch < 0x20 || ch == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", ch);
      out += escape;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out + "\"";
}

TServeLog::TServeLog(std::FILE* out, TFormat format, TClock clock, std::size_t textBytes)
    : fOut(out),
      fFormat(format),
      fClock(std::move(clock)),
      fTextBytes(textBytes),
      // A file keeps every line: when the writer falls behind, connections wait for it.
      fHandOver({.Lines = 100000, .Bytes = std::size_t{64} << 20, .TextBytes = textBytes},
                TLogHandOver::TWhenFull::Wait) {
  fFlusher = std::thread([this] {
    std::unique_lock<std::mutex> guard(fLock);
    while (!fEnding) {
      fWake.wait_for(guard, kFlushInterval);
      guard.unlock();
      WriteHandedOver();
      guard.lock();
      if (fDirty) FlushNow();
    }
  });
}

TServeLog::~TServeLog() {
  {
    std::lock_guard<std::mutex> guard(fLock);
    fEnding = true;
  }
  fWake.notify_all();
  fFlusher.join();
  WriteHandedOver();
  std::lock_guard<std::mutex> guard(fLock);
  FlushNow();
}

void TServeLog::FlushNow() {
  std::fflush(fOut);
  fDirty = false;
}

void TServeLog::WriteHandedOver() {
  std::deque<TLogHandOver::TText> texts = fHandOver.TakeAll();
  if (texts.empty()) return;
  // One stamp buffer for the batch: a stamp is longer than a string holds without one.
  std::string stamp;
  // Written a piece at a time into the writer's own buffer: one text for all that a
  // busy server logs in a flush interval is a fresh mapping each time, and filling its
  // pages cost more than the lines.
  constexpr std::size_t kPieceBytes = 64 * 1024;
  std::string& lines = fLines;
  lines.clear();
  auto write = [&] {
    std::lock_guard<std::mutex> guard(fLock);
    std::fwrite(lines.data(), 1, lines.size(), fOut);
    fDirty = true;
    lines.clear();
  };
  for (const TLogHandOver::TText& text : texts) {
    stamp.clear();
    AppendIsoTime(stamp, text.Time);
    stamp += ' ';
    ForEachTextLine(text.Text, [&](std::string_view line) {
      lines += stamp;
      lines += line;
      lines += '\n';
    });
    if (lines.size() >= kPieceBytes) write();
  }
  if (!lines.empty()) write();
  // A long text's buffer is not kept for ever.
  if (lines.capacity() > kLargestKeptLines) std::string().swap(lines);
}

std::string TServeLog::LoggedText(std::string_view text) const {
  return text.size() > fTextBytes ? ShortenLogText(text, fTextBytes) : std::string(text);
}

void TServeLog::AddLogLine(const std::string& text) {
  if (fFormat != TFormat::Text) return;
  // Stamped when it is logged, not when the writer comes to it.
  fHandOver.Add(text, fClock());
}

void TServeLog::AddEvent(const std::string& listener, int port, const TServerEvent& event) {
  if (fFormat != TFormat::JsonLines) return;
  std::string line = "{\"time\":" + JsonString(FormatIsoTime(fClock())) +
                     ",\"connection\":" + std::to_string(event.ConnectionId) +
                     ",\"listener\":" + JsonString(listener) + ",\"port\":" + std::to_string(port) +
                     ",\"event\":" + JsonString(KindName(event.Kind));
  std::string peer(event.Peer);
  if (event.Kind == TServerEventKind::Exchange || event.Kind == TServerEventKind::Exception) {
    line += ",\"request\":" + JsonString(LoggedText(event.Request));
    // The names are read from a parse of their own: the handler's documents are gone.
    std::optional<std::string> name;
    try {
      name = ElementText(TMessageDocument(event.Request), "package", {"header", "name"});
    } catch (const std::exception&) {
    }
    line += ",\"message_name\":" + (name ? JsonString(*name) : std::string("null"));
  }
  if (event.Kind == TServerEventKind::Exchange) {
    line += ",\"reply\":" + JsonString(LoggedText(event.Reply)) +
            ",\"duration_us\":" + std::to_string(event.Duration.count());
    line += ",\"bytes_in\":" + std::to_string(event.BytesIn) +
            ",\"bytes_out\":" + std::to_string(event.BytesOut) + ",\"notes\":[";
    const std::vector<std::string> notes = ExchangeNotes(event);
    for (std::size_t i = 0; i < notes.size(); ++i) line += (i ? "," : "") + JsonString(notes[i]);
    line += "]";
    std::optional<int> result;
    try {
      if (auto text =
              ElementText(TMessageDocument(event.Reply), "package", {"parameters", "result"}))
        result = ParseIntegerText(*text);
    } catch (const std::exception&) {
    }
    line += ",\"result\":" + (result ? std::to_string(*result) : std::string("null"));
    if (event.RulesInUse) {
      auto textOrNull = [](std::string_view text) {
        return text.empty() ? std::string("null") : JsonString(text);
      };
      line += ",\"rule\":" + textOrNull(event.Rule) + ",\"near_miss\":" + textOrNull(event.NearMiss);
    }
    if (!event.Fault.empty()) line += ",\"fault\":" + JsonString(event.Fault);
  }
  if (!event.Message.empty()) line += ",\"message\":" + JsonString(event.Message);
  std::lock_guard<std::mutex> guard(fLock);
  if (event.Kind == TServerEventKind::Connect) fPeers[event.ConnectionId] = peer;
  if (peer.empty()) {
    auto known = fPeers.find(event.ConnectionId);
    if (known != fPeers.end()) peer = known->second;
  }
  line += ",\"peer\":" + JsonString(peer);
  // A TCP connect is held until the connection does something: a probe's connect and
  // close, every few seconds per replica, would fill the log with nothing.
  if (event.Kind == TServerEventKind::Connect && listener == "tcp") {
    fHeldConnects[event.ConnectionId] = line + "}\n";
    return;
  }
  const bool tcpEnd = listener == "tcp" && (event.Kind == TServerEventKind::Exception ||
                                            event.Kind == TServerEventKind::Disconnect);
  std::string heldConnect;
  if (auto held = fHeldConnects.find(event.ConnectionId);
      held != fHeldConnects.end() && (!tcpEnd || event.Kind == TServerEventKind::Disconnect)) {
    heldConnect = std::move(held->second);
    fHeldConnects.erase(held);
  }
  // The listener reports a TCP connection's end as the reason (an exception, the peer's
  // orderly close included) and then the disconnect; the text log keeps that pair.
  if (event.Kind == TServerEventKind::Exception && listener == "tcp") {
    fEnds[event.ConnectionId] = {.Line = line + "}\n",
                                 .ClosedByPeer = event.Message == kPeerClosedGracefully,
                                 .Fault = std::string(event.Fault)};
    return;
  }
  if (event.Kind == TServerEventKind::Disconnect) {
    fPeers.erase(event.ConnectionId);
    auto end = fEnds.find(event.ConnectionId);
    if (end != fEnds.end()) {
      // A fault's end is what the rule asked for, no error: it is the reason, as the
      // peer's orderly close is.
      std::string reason;
      if (end->second.ClosedByPeer)
        reason = "closed by peer";
      else if (!end->second.Fault.empty())
        reason = "fault " + end->second.Fault;
      line = reason.empty() ? end->second.Line + line + "}\n"
                            : line + ",\"reason\":" + JsonString(reason) + "}\n";
      const bool closedByPeer = end->second.ClosedByPeer;
      fEnds.erase(end);
      // Sent nothing and closed by its peer: a probe, or one like it, left out whole.
      if (!heldConnect.empty() && closedByPeer) return;
    } else {
      line += "}\n";
    }
  } else {
    line += "}\n";
  }
  line = heldConnect + line;
  std::fwrite(line.data(), 1, line.size(), fOut);
  fDirty = true;
}

void TServeLog::AddRulesEvent(const TRulesFile::TReload& reload) {
  if (fFormat != TFormat::JsonLines) return;
  // The status is empty only when no rules are in force and nothing is wrong.
  const char* status = !reload.Error.empty() ? "error" : !reload.Status.empty() ? "loaded" : "none";
  std::string line = "{\"time\":" + JsonString(FormatIsoTime(fClock())) +
                     ",\"event\":\"rules\",\"status\":" + JsonString(status) +
                     ",\"file\":" + JsonString(reload.File.string()) +
                     ",\"rules\":" + std::to_string(reload.Count);
  if (!reload.Error.empty()) line += ",\"error\":" + JsonString(reload.Error);
  if (!reload.Warnings.empty()) {
    line += ",\"warnings\":[";
    for (std::size_t i = 0; i < reload.Warnings.size(); ++i)
      line += (i ? "," : "") + JsonString(reload.Warnings[i]);
    line += "]";
  }
  line += "}\n";
  std::lock_guard<std::mutex> guard(fLock);
  std::fwrite(line.data(), 1, line.size(), fOut);
  fDirty = true;
}
