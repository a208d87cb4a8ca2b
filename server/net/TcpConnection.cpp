#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include <boost/asio/write.hpp>

#include "ConnectionService.h"
#include "ConnectionText.h"
#include "ExchangeLog.h"
#include "FaultWire.h"
#include "FrameReceiver.h"
#include "LargeDocumentGate.h"
#include "RandomSource.h"
#include "ServerEvent.h"
#include "FreedMemoryReturn.h"
#include "TextBudget.h"

namespace kitnet {

namespace {

using TClock = TPollSocket::TClock;

// A read block starts small, so that thousands of idle connections cost little,
// and grows while reads fill it; it is never zero-filled.
constexpr std::size_t kFirstReadBlock = 4 * 1024;
constexpr std::size_t kLargestReadBlock = 64 * 1024;
// Most exchanges log a few KiB; a connection keeps no larger log buffer than this.
constexpr std::size_t kLargestKeptLogBuffer = 16 * 1024;

std::string DescribeEnd(TListenerRun& run, const TListenerRun::TConnection& connection,
                        const boost::system::error_code& ec) {
  if (run.Stopping.load()) return "Connection closed: the listener was stopped.";
  if (connection.Evicted())
    return "Connection closed to admit a new one: " + std::to_string(run.Options.MaxConnections) +
           " connections are open and this one had waited longest for a request.";
  if (ec == asio::error::eof) return std::string(kPeerClosedGracefully);
  if (ec == asio::error::timed_out)
    return "The peer took no byte of the reply for " + DescribeSpan(run.Options.WriteTimeout) +
           "; connection closed.";
  return ec.message();
}

// Answers the text collected on a connection and writes the reply frame in one write,
// or as its rule's fault plans; gives why the connection ended, or nothing when it
// goes on.
// received: the request's bytes since the last ETX, kept only when a sink listens.
// charge: the connection's share of the text budget, which the reply joins until sent.
// logJoined: the connection's buffer for the exchange's log texts.
std::optional<std::string> AnswerTcpRequest(TListenerRun& run,
                                            TListenerRun::TConnection& connection,
                                            TServerContext& context, TPollSocket& socket,
                                            const std::string& request, std::string_view received,
                                            TTextBudget::TCharge& charge, std::string& logJoined) {
  const auto started = std::chrono::steady_clock::now();
  std::string reply;
  std::optional<TFault> fault;
  TWirePlan plan;
  std::string faultName;
  const std::size_t held = charge.Size();
  {
    TExchangeLog exchangeLog(context, logJoined);
    LogBetweenRules(context, "----------", request);
    {
      TLargeDocumentGate::TPass pass(*run.Options.LargeDocuments, request.size(), run.Stopping);
      if (!pass.Entered()) return DescribeEnd(run, connection, asio::error::operation_aborted);
      context.LargeDocumentPass = &pass;
      try {
        reply = run.Handler(request, context);
      } catch (const std::exception&) {
        if (WantsEvents(context)) connection.FailedRequest = request;
        throw;
      }
      context.LargeDocumentPass = nullptr;
    }
    // A peer that never reads holds its reply here, so replies count as requests do.
    if (!charge.Resize(held + reply.size()))
      return run.Options.TextBudget->DescribeRefusal("Reply not sent") + "; connection closed.";
    fault = context.RuleOutcome.Fault;
    if (fault) {
      std::mt19937& random = ThreadRandom();
      plan = PlanFrame(reply, &*fault, random);
      faultName = fault->Name();
      if (context.AddLogLine)
        context.AddLogLine(DescribeFaultDone(*fault, context.RuleOutcome.Rule, plan));
    } else {
      LogBetweenRules(context, "==========", reply);
    }
  }
  if (context.ExchangeAnswered)
    context.ExchangeAnswered(std::chrono::steady_clock::now() - started);
  ReportServerEvent(context, {.Kind = TServerEventKind::Exchange,
                              .Request = request,
                              .Reply = reply,
                              .Duration = MicrosecondsSince(started),
                              .Fault = faultName,
                              .RequestBytes = received,
                              .Framed = true,
                              .BytesIn = received.size(),
                              .BytesOut = fault ? plan.ByteCount() : reply.size() + 2});
  if (fault) {
    const TFaultSent sent = SendUnderFault(socket, connection, socket.Handle(), run.Stopping, plan);
    charge.Resize(held);
    if (sent.Error) return DescribeEnd(run, connection, sent.Error);
    if (sent.End == TWireEnd::Open) return std::nullopt;
    // A hold ends when the peer or a stop ends it, not by the fault.
    if (sent.End == TWireEnd::Hold) return DescribeEnd(run, connection, asio::error::eof);
    connection.EndingFault = fault->Word();
    return DescribeFaultEnd(sent.End, *fault, context.RuleOutcome.Rule);
  }
  // The frame goes out as three pieces of one write: a large reply is not copied.
  const std::array<asio::const_buffer, 3> frame = {asio::buffer(&kStx, 1), asio::buffer(reply),
                                                   asio::buffer(&kEtx, 1)};
  boost::system::error_code ec;
  asio::write(socket, frame, ec);
  if (ec) return DescribeEnd(run, connection, ec);
  charge.Resize(held);
  return std::nullopt;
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

bool HoldsText(std::string_view block) {
  return block.find_first_not_of(kNul) != std::string_view::npos;
}

// Reads and answers frames until the connection ends; returns why it ended.
std::string ExchangeFrames(TListenerRun& run, TListenerRun::TConnection& connection,
                           TServerContext& context, TPollSocket& socket) {
  const TListenerOptions& options = run.Options;
  TFrameReceiver receiver(TFrameReceiver::TMode::Server);
  TTextBudget::TCharge charge(*run.Options.TextBudget);
  std::size_t capacity = kFirstReadBlock;
  std::unique_ptr<char[]> block(new char[capacity]);
  bool inFrame = false;
  // The bytes of the request under way, as they came, for a sink's notes on them.
  // NULs between frames cost no text budget, so they are kept only up to a bound.
  const std::size_t keptLimit = receiver.Limit() + kLargestReadBlock;
  std::string received;
  std::string logJoined;
  // A started frame must end within its whole bound, and may not fall silent for
  // longer than the silence bound; NULs, which the frame drops, are silence.
  TClock::time_point frameStarted{};
  TClock::time_point lastText{};
  for (;;) {
    if (inFrame) {
      socket.SetDeadline(
          std::min(lastText + options.FrameTimeout, frameStarted + options.FrameTotalTimeout));
    } else {
      // Between frames a connection may stay quiet as long as it likes.
      socket.SetDeadline(TClock::time_point::max());
      connection.EnterIdle();
    }
    boost::system::error_code ec;
    std::size_t size = socket.read_some(asio::buffer(block.get(), capacity), ec);
    if (!inFrame && !connection.LeaveIdle()) return DescribeEnd(run, connection, ec);
    if (ec == asio::error::timed_out && !run.Stopping.load()) {
      if (TClock::now() >= frameStarted + options.FrameTotalTimeout)
        return "Frame not complete " + DescribeSpan(options.FrameTotalTimeout) +
               " after it started; connection closed.";
      return "No data for " + DescribeSpan(options.FrameTimeout) +
             " inside a frame; connection closed.";
    }
    if (ec) return DescribeEnd(run, connection, ec);
    std::string_view rest(block.get(), size);
    const TClock::time_point now = TClock::now();
    if (HoldsText(rest)) {
      if (!inFrame) frameStarted = now;
      lastText = now;
    }
    inFrame = InFrameAfter(rest, inFrame);
    // The block may add all of its bytes to the text before anything is freed, and
    // as much again to the copy kept for a sink.
    const bool keepsBytes = WantsEvents(context);
    if (!charge.Resize(receiver.Buffered() + received.size() + (keepsBytes ? 2 : 1) * size))
      return run.Options.TextBudget->DescribeRefusal("Request refused") + "; connection closed.";
    while (!rest.empty()) {
      TFrameReceiver::TFeedResult result = receiver.Feed(rest);
      if (received.size() < keptLimit && keepsBytes)
        received.append(rest.substr(0, std::min(result.Consumed, keptLimit - received.size())));
      rest.remove_prefix(result.Consumed);
      if (result.Status == TFrameReceiver::TStatus::Overflow)
        return "Request longer than " + std::to_string(receiver.Limit()) +
               " bytes without a frame end; connection closed.";
      if (result.Status == TFrameReceiver::TStatus::Message) {
        std::optional<std::string> ended = AnswerTcpRequest(
            run, connection, context, socket, receiver.Message(), received, charge, logJoined);
        if (received.capacity() > kLargestReadBlock)
          std::string().swap(received);
        else
          received.clear();
        if (logJoined.capacity() > kLargestKeptLogBuffer) std::string().swap(logJoined);
        ReturnFreedMemoryWhenQuiet();
        if (ended) return *ended;
      }
    }
    charge.Resize(receiver.Buffered() + received.size());
    if (size == capacity && capacity < kLargestReadBlock) {
      capacity *= 2;
      block.reset(new char[capacity]);
    }
  }
}

}  // namespace

void ServeTcpConnection(TListenerRun& run, TListenerRun::TConnection& connection,
                        TPollSocket& socket) {
  const std::string& peer = connection.Peer;
  TServerContext context = run.Context;
  context.ConnectionHandle = socket.Handle();
  if (context.AddLogLine) context.AddLogLine(peer + " Connect");
  ReportServerEvent(context, {.Kind = TServerEventKind::Connect, .Peer = peer});
  std::string reason;
  try {
    reason = ExchangeFrames(run, connection, context, socket);
  } catch (const std::exception& error) {
    reason = error.what();
  }
  // Close before logging, so the peer learns of the end without waiting for the log.
  ::shutdown(socket.Handle(), SHUT_RDWR);
  // The reason came before the end: events are told in that order; the text log's
  // lines keep theirs.
  ReportServerEvent(context, {.Kind = TServerEventKind::Exception,
                              .Peer = peer,
                              .Request = connection.FailedRequest,
                              .Message = reason,
                              .Fault = connection.EndingFault});
  if (context.AddLogLine) context.AddLogLine(peer + " Disconnect");
  ReportServerEvent(context, {.Kind = TServerEventKind::Disconnect, .Peer = peer});
  run.LogErrorBlock("Exception: ", reason);
}

}  // namespace kitnet
