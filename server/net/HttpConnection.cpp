#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include "ConnectionService.h"
#include "ExchangeLog.h"
#include "FaultWire.h"
#include "FrameReceiver.h"
#include "LargeDocumentGate.h"
#include "FreedMemoryReturn.h"
#include "TextBudget.h"
#include "Utf8Text.h"

namespace kitnet {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

using TRequest = http::request<http::string_body>;
using TResponse = http::response<http::string_body>;

constexpr const char* kXmlContentType = "text/xml; charset=utf-8";

TResponse MakeResponse(const TRequest& request, http::status status, std::string contentType,
                       std::string body) {
  TResponse response(status, request.version());
  response.set(http::field::content_type, contentType);
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

// OpenSSL's reason as the TLS layer words it; a peer gone mid-handshake in plain words.
std::string DescribeHandshakeFailure(const boost::system::error_code& ec) {
  if (ec == asio::ssl::error::stream_truncated || ec == asio::error::eof)
    return "the peer closed the connection during the handshake";
  return ec.message();
}

// A form-encoded body would be taken apart as fields, so it is no message text.
bool IsFormBody(const TRequest& request) {
  beast::string_view type = request[http::field::content_type];
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  return beast::iequals(type, "application/x-www-form-urlencoded");
}

// A request's bytes as they came, kept only when a sink listens.
struct TReceivedRequest {
  std::string_view Body;   // before decoding as UTF-8
  std::uint64_t Size = 0;  // the whole request on the wire
};

// The size of a reply on the wire, its header as written included.
std::uint64_t WireSize(const TResponse& response) {
  std::ostringstream header;
  header << response.base();
  return header.str().size() + response.body().size();
}

// Logs why a request or its reply was refused for the budget and gives the answer to
// send; the connection closes after it.
TResponse RefuseOverBudget(TListenerRun& run, unsigned version, std::string_view why) {
  const std::string reason = run.Options.TextBudget->DescribeRefusal(why) + ".";
  run.LogErrorBlock("Exception: ", reason);
  TResponse response(http::status::service_unavailable, version);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.keep_alive(false);
  response.body() = reason;
  response.prepare_payload();
  return response;
}

// Answers one request that has been read whole. When a rule's fault decides how the
// reply goes out, underFault gets its plan and the response is not sent. The reply
// joins the connection's share of the text budget; over it, the answer is the refusal.
TResponse AnswerHttpRequest(TListenerRun& run, TServerContext& context, const TRequest& request,
                            const std::string& peer, const TReceivedRequest& received,
                            TTextBudget::TCharge& charge, std::optional<TWirePlan>& underFault) {
  switch (request.method()) {
    case http::verb::get:
    case http::verb::head:
    case http::verb::post:
      break;
    case http::verb::unknown:
      return MakeResponse(request, http::status::not_implemented, "text/plain; charset=utf-8",
                          "Method not implemented.");
    default: {
      TResponse response = MakeResponse(request, http::status::method_not_allowed,
                                        "text/plain; charset=utf-8", "Method not allowed.");
      response.set(http::field::allow, "GET, HEAD, POST");
      return response;
    }
  }
  auto log = [&](const std::string& text) {
    if (context.AddLogLine) context.AddLogLine(text);
  };
  log(peer + " Command");
  ReportServerEvent(context, {.Kind = TServerEventKind::Command, .Peer = peer});
  if (!request.has_content_length() && !request.chunked())
    return MakeResponse(request, http::status::internal_server_error, "text/plain; charset=utf-8",
                        "The request carries no body to read.");
  if (IsFormBody(request))
    return MakeResponse(request, http::status::internal_server_error, "text/plain; charset=utf-8",
                        "A form-encoded body is not read as a message.");
  const auto started = std::chrono::steady_clock::now();
  std::string reply;
  std::optional<TFault> fault;
  std::string faultName;
  {
    TExchangeLog exchangeLog(context);
    LogBetweenRules(context, "----------", request.body());
    try {
      TLargeDocumentGate::TPass pass(*run.Options.LargeDocuments, request.body().size(),
                                     run.Stopping);
      if (!pass.Entered())
        return MakeResponse(request, http::status::service_unavailable,
                            "text/plain; charset=utf-8", "The listener was stopped.");
      context.LargeDocumentPass = &pass;
      reply = run.Handler(request.body(), context);
      context.LargeDocumentPass = nullptr;
    } catch (const std::exception& error) {
      context.LargeDocumentPass = nullptr;
      exchangeLog.Flush();
      ReportServerEvent(context, {.Kind = TServerEventKind::Exception,
                                  .Peer = peer,
                                  .Request = request.body(),
                                  .Message = error.what()});
      return MakeResponse(request, http::status::internal_server_error,
                          "text/plain; charset=utf-8", error.what());
    }
    // A peer that never reads holds its reply here, so replies count as requests do.
    if (!charge.Resize(charge.Size() + reply.size())) {
      exchangeLog.Flush();
      return RefuseOverBudget(run, request.version(), "Reply not sent");
    }
    fault = context.RuleOutcome.Fault;
    if (fault) {
      underFault = PlanHttpReply({.Version = static_cast<int>(request.version()),
                                  .KeepAlive = request.keep_alive(),
                                  .ContentType = kXmlContentType,
                                  .Body = reply,
                                  .HeadOnly = request.method() == http::verb::head},
                                 *fault);
      faultName = fault->Name();
      log(DescribeFaultDone(*fault, context.RuleOutcome.Rule, *underFault));
    } else {
      LogBetweenRules(context, "==========", reply);
    }
  }
  if (context.ExchangeAnswered)
    context.ExchangeAnswered(std::chrono::steady_clock::now() - started);
  TResponse response;
  if (!underFault)
    response = MakeResponse(request, http::status::ok, kXmlContentType, std::move(reply));
  if (WantsEvents(context)) {
    ReportServerEvent(context,
                      {.Kind = TServerEventKind::Exchange,
                       .Peer = peer,
                       .Request = request.body(),
                       .Reply = underFault ? std::string_view(reply) : response.body(),
                       .Duration = MicrosecondsSince(started),
                       .Fault = faultName,
                       .RequestBytes = received.Body,
                       .BytesIn = received.Size,
                       .BytesOut = underFault ? underFault->ByteCount() : WireSize(response)});
  }
  return response;
}

constexpr std::chrono::milliseconds kKernelReadSlack{10};

// An answer for a request that could not be read; the connection closes after it.
template <class TStream>
void RefuseRequest(TStream& stream, http::status status, const std::string& text) {
  TResponse response(status, 11);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.keep_alive(false);
  response.body() = text;
  response.prepare_payload();
  boost::system::error_code ec;
  http::write(stream, response, ec);
}

// Reads and answers requests until the peer or the listener ends the connection
// or a request asks to close it.
// Each request must arrive within its bounds: the header (with the wait for it)
// within HeaderTimeout, then the body within BodyTimeout. A peer that misses one
// loses the connection without an answer.
template <class TStream>
void ExchangeHttp(TListenerRun& run, TListenerRun::TConnection& connection, TServerContext& context,
                  TStream& stream, TPollSocket& socket) {
  using TClock = TPollSocket::TClock;
  const std::string& peer = connection.Peer;
  beast::flat_buffer buffer;
  // Room for a whole common request: the parser takes body bytes as they come, so
  // the buffer never grows past its first 512 bytes, and each request would take
  // two reads.
  buffer.reserve(4096);
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kDefaultFrameLimit);
    boost::system::error_code ec;
    std::uint64_t requestSize = 0;
    socket.SetDeadline(TClock::now() + run.Options.HeaderTimeout);
    // A connection with nothing of its next request in hand may give its place to
    // a new one at the connection cap.
    const bool idle = buffer.size() == 0;
    if (idle) connection.EnterIdle();
    requestSize += http::read_header(stream, buffer, parser, ec);
    if (idle && !connection.LeaveIdle()) return;
    socket.SetDeadline(TClock::now() + run.Options.BodyTimeout);
    // The body counts against the budget of all connections as it comes; a stated
    // length is counted before it, as the body's room is taken at once.
    TTextBudget::TCharge charge(*run.Options.TextBudget);
    auto overBudget = [&](std::size_t bytes) {
      if (charge.Resize(std::max(bytes, charge.Size()))) return false;
      boost::system::error_code ignored;
      http::write(stream, RefuseOverBudget(run, 11, "Request refused"), ignored);
      return true;
    };
    if (!ec && parser.content_length() && overBudget(*parser.content_length())) return;
    if (!ec && beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> goOn(http::status::continue_, parser.get().version());
      http::write(stream, goOn, ec);
    }
    while (!ec && !parser.is_done()) {
      requestSize += http::read_some(stream, buffer, parser, ec);
      if (!ec && overBudget(parser.get().body().size())) return;
    }
    // The handler may wait long (a card payment); only the peer's reading of the
    // reply is bounded, by the socket's write limit.
    socket.SetDeadline(TClock::time_point::max());
    if (ec == http::error::body_limit) {
      RefuseRequest(stream, http::status::payload_too_large,
                    "The body is longer than " + std::to_string(kDefaultFrameLimit) + " bytes.");
      return;
    }
    if (ec == http::error::header_limit) {
      RefuseRequest(stream, http::status::request_header_fields_too_large,
                    "The header is too long.");
      return;
    }
    if (ec) {
      if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message)
        RefuseRequest(stream, http::status::bad_request, "Malformed request.");
      return;
    }
    bool keepAlive = false;
    {
      TRequest request = parser.release();
      // A sink's notes need the body as it came; most bodies are UTF-8 and need no copy.
      std::string undecoded;
      TReceivedRequest received{.Body = {}, .Size = requestSize};
      if (WantsEvents(context) && !IsUtf8(request.body())) {
        if (overBudget(charge.Size() + request.body().size())) return;
        undecoded = request.body();
      }
      // The body is taken as UTF-8: a byte sequence that is none becomes U+FFFD.
      DecodeUtf8InPlace(request.body());
      received.Body = undecoded.empty() ? std::string_view(request.body()) : undecoded;
      std::optional<TWirePlan> underFault;
      TResponse response =
          AnswerHttpRequest(run, context, request, peer, received, charge, underFault);
      if (underFault) {
        const TFaultSent sent =
            SendUnderFault(stream, connection, socket.Handle(), run.Stopping, *underFault);
        keepAlive = !sent.Error && sent.End == TWireEnd::Open;
        // An end the fault makes is logged as TCP logs it.
        const std::string reason =
            sent.Error
                ? std::string()
                : DescribeFaultEnd(sent.End, *context.RuleOutcome.Fault, context.RuleOutcome.Rule);
        if (!reason.empty()) {
          ReportServerEvent(
              context,
              {.Kind = TServerEventKind::Exception, .Peer = connection.Peer, .Message = reason});
          run.LogErrorBlock("Exception: ", reason);
        }
      } else {
        if (request.method() == http::verb::head) {
          http::response_serializer<http::string_body> serializer(response);
          http::write_header(stream, serializer, ec);
        } else {
          http::write(stream, response, ec);
        }
        keepAlive = !ec && response.keep_alive();
      }
    }
    ReturnFreedMemoryWhenQuiet();
    if (!keepAlive) return;
  }
}

}  // namespace

void ServeHttpConnection(TListenerRun& run, TListenerRun::TConnection& connection,
                         TPollSocket& socket) {
  TServerContext context = run.Context;
  context.ConnectionHandle = socket.Handle();
  // The wait for a request's first bytes starts with its whole header bound ahead,
  // so it can wait in the read itself; a little less, for the time taken getting there.
  if (run.Options.HeaderTimeout > kKernelReadSlack)
    socket.SetKernelReadLimit(run.Options.HeaderTimeout - kKernelReadSlack);
  if (run.Kind == TListenerKind::Https) {
    asio::ssl::stream<TPollSocket&> stream(socket, *run.Tls);
    boost::system::error_code ec;
    socket.SetDeadline(TPollSocket::TClock::now() + run.Options.HandshakeTimeout);
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) {
      // No log line: a structured event only, for those who ask.
      ReportServerEvent(context, {.Kind = TServerEventKind::TlsFailed,
                                  .Peer = connection.Peer,
                                  .Message = DescribeHandshakeFailure(ec)});
      return;
    }
    // No close_notify exchange at the end: it could wait on a silent peer.
    ExchangeHttp(run, connection, context, stream, socket);
  } else {
    ExchangeHttp(run, connection, context, socket, socket);
  }
}

}  // namespace kitnet
