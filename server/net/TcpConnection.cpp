#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include <boost/asio/write.hpp>

#include "FrameReceiver.h"
#include "ListenerRun.h"

namespace kitnet {

namespace {

// A read block starts small, so that thousands of idle connections cost little,
// and grows while reads fill it; it is never zero-filled.
constexpr std::size_t kFirstReadBlock = 4 * 1024;
constexpr std::size_t kLargestReadBlock = 64 * 1024;

// Answers the text collected on a connection and writes the reply frame in one write.
boost::system::error_code AnswerTcpRequest(TListenerRun& run, TServerContext& context,
                                           TPollSocket& socket, const std::string& request) {
  const auto started = std::chrono::steady_clock::now();
  LogBetweenRules(context, "----------", request);
  const std::string reply = run.Handler(request, context);
  LogBetweenRules(context, "==========", reply);
  if (context.ExchangeAnswered)
    context.ExchangeAnswered(std::chrono::steady_clock::now() - started);
  ReportServerEvent(context, {.Kind = TServerEventKind::Exchange,
                              .Request = request,
                              .Reply = reply,
                              .Duration = MicrosecondsSince(started)});
  // The frame goes out as three pieces of one write: a large reply is not copied.
  const std::array<asio::const_buffer, 3> frame = {asio::buffer(&kStx, 1), asio::buffer(reply),
                                                   asio::buffer(&kEtx, 1)};
  boost::system::error_code ec;
  asio::write(socket, frame, ec);
  return ec;
}

std::string DescribeEnd(TListenerRun& run, const boost::system::error_code& ec) {
  if (run.Stopping.load()) return "Connection closed: the listener was stopped.";
  if (ec == asio::error::eof) return "Connection Closed Gracefully.";
  if (ec == asio::error::timed_out)
    return "The peer took no byte of the reply for " + DescribeSpan(run.Options.WriteTimeout) +
           "; connection closed.";
  return ec.message();
}

// Whether a frame is under way after block: any byte but NUL since the last ETX.
bool InFrameAfter(std::string_view block, bool inFrame) {
  const void* lastEtx = ::memrchr(block.data(), kEtx, block.size());
  std::string_view tail = block;
  if (lastEtx != nullptr) {
    tail = block.substr(static_cast<std::size_t>(static_cast<const char*>(lastEtx) - block.data()) +
                        1);
    inFrame = false;
  }
  return inFrame || tail.find_first_not_of(kNul) != std::string_view::npos;
}

// Reads and answers frames until the connection ends; returns why it ended.
std::string ExchangeFrames(TListenerRun& run, TServerContext& context, TPollSocket& socket) {
  TFrameReceiver receiver(TFrameReceiver::TMode::Server);
  std::size_t capacity = kFirstReadBlock;
  std::unique_ptr<char[]> block(new char[capacity]);
  bool inFrame = false;
  for (;;) {
    // Between frames a connection may stay quiet as long as it likes; inside one,
    // a peer that stops sending must not hold the connection and its buffer.
    socket.SetReadLimit(inFrame ? run.Options.FrameTimeout : std::chrono::milliseconds(0));
    boost::system::error_code ec;
    std::size_t size = socket.read_some(asio::buffer(block.get(), capacity), ec);
    if (ec == asio::error::timed_out && !run.Stopping.load())
      return "No data for " + DescribeSpan(run.Options.FrameTimeout) +
             " inside a frame; connection closed.";
    if (ec) return DescribeEnd(run, ec);
    std::string_view rest(block.get(), size);
    inFrame = InFrameAfter(rest, inFrame);
    while (!rest.empty()) {
      TFrameReceiver::TFeedResult result = receiver.Feed(rest);
      rest.remove_prefix(result.Consumed);
      if (result.Status == TFrameReceiver::TStatus::Overflow)
        return "Request longer than " + std::to_string(receiver.Limit()) +
               " bytes without a frame end; connection closed.";
      if (result.Status == TFrameReceiver::TStatus::Message) {
        ec = AnswerTcpRequest(run, context, socket, receiver.Message());
        ReturnFreedMemoryWhenQuiet();
        if (ec) return DescribeEnd(run, ec);
      }
    }
    if (size == capacity && capacity < kLargestReadBlock) {
      capacity *= 2;
      block.reset(new char[capacity]);
    }
  }
}

}  // namespace

void ServeTcpConnection(TListenerRun& run, TPollSocket& socket, const std::string& peer) {
  TServerContext context = run.Context;
  context.ConnectionHandle = socket.Handle();
  if (context.AddLogLine) context.AddLogLine(peer + " Connect");
  ReportServerEvent(context, {.Kind = TServerEventKind::Connect, .Peer = peer});
  std::string reason;
  try {
    reason = ExchangeFrames(run, context, socket);
  } catch (const std::exception& error) {
    reason = error.what();
  }
  // Close before logging, so the peer learns of the end without waiting for the log.
  ::shutdown(socket.Handle(), SHUT_RDWR);
  if (context.AddLogLine) context.AddLogLine(peer + " Disconnect");
  ReportServerEvent(context, {.Kind = TServerEventKind::Disconnect, .Peer = peer});
  run.LogErrorBlock("Exception: ", reason);
  ReportServerEvent(context,
                    {.Kind = TServerEventKind::Exception, .Peer = peer, .Message = reason});
}

}  // namespace kitnet
