#include <vector>

#include <boost/asio/write.hpp>

#include "FrameReceiver.h"
#include "ListenerRun.h"

namespace kitnet {

namespace {

// Enough for most requests in one read; larger ones arrive in several.
constexpr std::size_t kReadBlock = 64 * 1024;

// Answers the text collected on a connection and writes the reply frame in one write.
boost::system::error_code AnswerTcpRequest(TListenerRun& run, TServerContext& context,
                                           tcp::socket& socket, const std::string& request) {
  if (context.AddLogLine) {
    context.AddLogLine("----------");
    context.AddLogLine(request);
    context.AddLogLine("----------");
  }
  const auto started = std::chrono::steady_clock::now();
  std::string reply = run.Handler(request, context);
  if (context.AddLogLine) {
    context.AddLogLine("==========");
    context.AddLogLine(reply);
    context.AddLogLine("==========");
  }
  ReportServerEvent(context, {.Kind = TServerEventKind::Exchange, .Request = request, .Reply = reply,
                              .Duration = MicrosecondsSince(started)});
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(EncodeFrame(reply)), ec);
  return ec;
}

std::string DescribeEnd(TListenerRun& run, const boost::system::error_code& ec) {
  if (run.Stopping.load()) return "Connection closed: the listener was stopped.";
  if (ec == asio::error::eof) return "Connection Closed Gracefully.";
  return ec.message();
}

// Reads and answers frames until the connection ends; returns why it ended.
std::string ExchangeFrames(TListenerRun& run, TServerContext& context, tcp::socket& socket) {
  TFrameReceiver receiver(TFrameReceiver::TMode::Server);
  std::vector<char> block(kReadBlock);
  for (;;) {
    boost::system::error_code ec;
    std::size_t size = socket.read_some(asio::buffer(block), ec);
    if (ec) return DescribeEnd(run, ec);
    std::string_view rest(block.data(), size);
    while (!rest.empty()) {
      TFrameReceiver::TFeedResult result = receiver.Feed(rest);
      rest.remove_prefix(result.Consumed);
      if (result.Status == TFrameReceiver::TStatus::Overflow)
        return "Request longer than " + std::to_string(receiver.Limit()) +
               " bytes without a frame end; connection closed.";
      if (result.Status == TFrameReceiver::TStatus::Message) {
        ec = AnswerTcpRequest(run, context, socket, receiver.TakeMessage());
        if (ec) return DescribeEnd(run, ec);
      }
    }
  }
}

}  // namespace

void ServeTcpConnection(TListenerRun& run, tcp::socket& socket, const std::string& peer) {
  TServerContext context = run.Context;
  if (context.AddLogLine) context.AddLogLine(peer + " Connect");
  ReportServerEvent(context, {.Kind = TServerEventKind::Connect, .Peer = peer});
  std::string reason;
  try {
    reason = ExchangeFrames(run, context, socket);
  } catch (const std::exception& error) {
    reason = error.what();
  }
  // Close before logging, so the peer learns of the end without waiting for the log.
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_both, ec);
  if (context.AddLogLine) context.AddLogLine(peer + " Disconnect");
  ReportServerEvent(context, {.Kind = TServerEventKind::Disconnect, .Peer = peer});
  run.LogErrorBlock("Exception: ", reason);
  ReportServerEvent(context, {.Kind = TServerEventKind::Exception, .Peer = peer, .Message = reason});
}

}  // namespace kitnet
