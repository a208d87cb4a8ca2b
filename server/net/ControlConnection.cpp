/*
 * Serves one control-port connection: after an optional TLS handshake, ExchangeControl reads one
 * HTTP/1.1 request at a time with Beast, passes it to HandleControlRequest and writes the reply.
 * The header and the body are each read under their own deadline on the poll socket. A request
 * over the body or header limit, or a malformed one, gets a JSON error and ends the connection, as
 * do a failed write and a reply without keep-alive.
 */
#include "ControlConnection.h"

#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include "FrameReceiver.h"

namespace kitnet {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

using TResponse = http::response<http::string_body>;

// Copies the status, content type and the optional Allow and WWW-Authenticate headers;
// prepare_payload sets Content-Length from the body.
TResponse MakeResponse(const TControlReply& reply, unsigned version, bool keepAlive) {
  TResponse response(static_cast<http::status>(reply.Status), version);
  response.set(http::field::content_type, reply.ContentType);
  if (!reply.Allow.empty()) response.set(http::field::allow, reply.Allow);
  if (reply.AsksForToken) response.set(http::field::www_authenticate, "Bearer");
  response.keep_alive(keepAlive);
  response.body() = reply.Body;
  response.prepare_payload();
  return response;
}

// An answer for a request that could not be read; the connection closes after it.
template <class TStream>
void RefuseRequest(TStream& stream, int status, const std::string& message) {
  const TControlReply reply{
      .Status = status,
      .Body = boost::json::serialize(boost::json::object{{"error", message}})};
  boost::system::error_code ec;
  // Sent as HTTP/1.1 with keep-alive off; a write error is ignored because the caller returns
  // right after.
  http::write(stream, MakeResponse(reply, 11, false), ec);
}

template <class TStream>
void ExchangeControl(TListenerRun& run, TListenerConnection& connection, TStream& stream,
                     TPollSocket& socket, const TControlService& service) {
  using TClock = TPollSocket::TClock;
  // The buffer lives across requests, so bytes read past one request serve as the start of the
  // next.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    // A held file may be as long as a request to the listeners.
    parser.body_limit(kDefaultFrameLimit);
    boost::system::error_code ec;
    socket.SetDeadline(TClock::now() + run.Options.HeaderTimeout);
    // Only a connection with nothing buffered counts as idle while it waits for a header; when
    // LeaveIdle answers false it ends without a reply.
    const bool idle = buffer.size() == 0;
    if (idle) connection.EnterIdle();
    http::read_header(stream, buffer, parser, ec);
    if (idle && !connection.LeaveIdle()) return;
    socket.SetDeadline(TClock::now() + run.Options.BodyTimeout);
    if (!ec && beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> goOn(http::status::continue_, parser.get().version());
      http::write(stream, goOn, ec);
    }
    while (!ec && !parser.is_done()) http::read_some(stream, buffer, parser, ec);
    // No deadline while the request is handled and the reply written.
    socket.SetDeadline(TClock::time_point::max());
    if (ec == http::error::body_limit) {
      RefuseRequest(stream, 413,
                    "The body is longer than " + std::to_string(kDefaultFrameLimit) + " bytes.");
      return;
    }
    if (ec == http::error::header_limit) {
      RefuseRequest(stream, 431, "The header is too long.");
      return;
    }
    if (ec) {
      // Only Beast's own parse errors earn a 400; a peer that closed between or within requests,
      // or an error of another category such as the socket's, ends the connection silently.
      if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message)
        RefuseRequest(stream, 400, "Malformed request.");
      return;
    }
    http::request<http::string_body> request = parser.release();
    const TControlReply reply = HandleControlRequest(
        {.Method = std::string(request.method_string()),
         .Target = std::string(request.target()),
         .Authorization = std::string(request[http::field::authorization]),
         .Body = std::move(request.body())},
        service);
    const TResponse response = MakeResponse(reply, request.version(), request.keep_alive());
    http::write(stream, response, ec);
    // Keep-alive follows the request's, so Connection: close, or HTTP/1.0 without Keep-Alive, ends
    // the loop after this reply.
    if (ec || !response.keep_alive()) return;
  }
}

}  // namespace

void ServeControlConnection(TListenerRun& run, TListenerConnection& connection,
                            TPollSocket& socket, const TControlService& service) {
  // Without TLS the poll socket is both the stream read and the socket whose deadlines are set.
  if (!run.Tls) {
    ExchangeControl(run, connection, socket, socket, service);
    return;
  }
  asio::ssl::stream<TPollSocket&> stream(socket, *run.Tls);
  boost::system::error_code ec;
  socket.SetDeadline(TPollSocket::TClock::now() + run.Options.HandshakeTimeout);
  stream.handshake(asio::ssl::stream_base::server, ec);
  // No close_notify exchange at the end: it could wait on a silent peer.
  if (!ec) ExchangeControl(run, connection, stream, socket, service);
}

}  // namespace kitnet
