#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <string_view>
#include <vector>

#include "FrameReceiver.h"
#include "FramedConnection.h"
#include "IoRunner.h"
#include "SocketConnect.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr const char* kReadTimedOut = "Read timed out.";
constexpr const char* kWriteTimedOut = "Write timed out.";
constexpr std::size_t kReadBlockSize = 256 * 1024;

}  // namespace

struct TFramedConnection::TImpl {
  TIoRunner fRunner;
  tcp::resolver fResolver{fRunner.Io()};
  tcp::socket fSocket{fRunner.Io()};
  asio::steady_timer fTimer{fRunner.Io()};  // the pauses of a wire plan
  // Mirrors fSocket's state for Connected(), which the window asks from its own thread.
  std::atomic<bool> fOpen{false};
  TFrameReceiver fReceiver{TFrameReceiver::TMode::Client};
  // Bytes that came after the last reply's ETX; the next exchange reads them first.
  std::string fPending;
  std::vector<char> fReadBlock = std::vector<char>(kReadBlockSize);
  std::chrono::steady_clock::duration fConnectTime{};
  TExchangeTimings fTimings;
  std::atomic<bool> fKeepBytes{false};
  // The last exchange's record; none when it ran while no one wanted its bytes. A new
  // exchange starts a new record, so one handed out is never written again.
  std::shared_ptr<TExchangeBytes> fBytes;
  std::size_t fWritten = 0;  // of the running exchange's frame
  std::size_t fReplaced = 0;  // in the last reply

  // Closes the socket (its operations complete as aborted) and forgets every byte
  // received on it.
  void Close() {
    error_code ignored;
    fResolver.cancel();
    fTimer.cancel();
    fSocket.shutdown(tcp::socket::shutdown_both, ignored);
    fSocket.close(ignored);
    fOpen = false;
    fReceiver.Reset();
    fPending.clear();
  }

  // Closes, lets the outstanding handlers finish and throws message.
  [[noreturn]] void FailClosing(const std::string& message, TReadEnd end = TReadEnd::Closed) {
    EndClosing(end);
    throw EProtocolError(message);
  }
  // The same for the peer's end of the connection, ec telling which.
  [[noreturn]] void FailPeerClosed(const error_code& ec) {
    EndClosing(TReadEnd::Closed);
    ThrowPeerClosed(ec);
  }
  void EndClosing(TReadEnd end) {
    if (fBytes) fBytes->Received.End = end;
    Close();
    fRunner.Drain();
    // A write ended early has put only part of the frame on the wire.
    if (fBytes && fBytes->Sent.End != TReadEnd::Complete)
      fBytes->Sent.Bytes.resize(std::min(fWritten, fBytes->Sent.Bytes.size()));
  }

  [[noreturn]] void FailWrite(const error_code& ec) {
    if (fBytes) fBytes->Sent.End = TReadEnd::Closed;
    if (IsPeerClosed(ec)) FailPeerClosed(ec);
    FailClosing(FormatSocketError(ec));
  }
  void StartRecord() { fBytes = fKeepBytes ? std::make_shared<TExchangeBytes>() : nullptr; }

  // The request's write, which may still run while the reply is read.
  struct TWriteState {
    bool Done = true;
    error_code Error;
  };
  struct TReplyProgress {
    std::chrono::steady_clock::time_point FirstByte{};
    std::uint64_t Received = 0;  // bytes of this exchange, up to the reply's ETX
  };

  void Connect(const std::string& host, int port);
  // Forgets the last exchange's bytes and starts recording this one's.
  void BeginExchange();
  // Runs handlers until done is set, without a time limit; an abort closes and throws.
  void RunUntil(const bool& done);
  // Reads until a reply frame is in and the write is done.
  std::string AwaitReply(int timeoutMs, TWriteState& write, TReplyProgress& progress);
  std::string Exchange(const std::string& text, int timeoutMs);
  void WritePlan(const TWirePlan& plan);
  std::string ReadReply(int timeoutMs);
};

void TFramedConnection::TImpl::Connect(const std::string& host, int port) {
  Close();
  StartRecord();
  const auto started = std::chrono::steady_clock::now();
  ConnectSocket(fRunner, fResolver, fSocket, host, port,
                [this](const std::string& message) { FailClosing(message); });
  fConnectTime = std::chrono::steady_clock::now() - started;
  fOpen = true;
}

void TFramedConnection::TImpl::BeginExchange() {
  StartRecord();
  fReplaced = 0;
  if (!fOpen) throw EProtocolError(kClosedGracefully);
  if (fBytes) {
    fBytes->Received.Kind = TDumpKind::FramedReply;
    fBytes->Received.Bytes = fPending;
  }
  fWritten = 0;
}

void TFramedConnection::TImpl::RunUntil(const bool& done) {
  while (!done) {
    if (fRunner.RunOne(0) == TIoRunner::TWait::Aborted) FailClosing(kExchangeAborted);
  }
}

std::string TFramedConnection::TImpl::AwaitReply(int timeoutMs, TWriteState& write,
                                                 TReplyProgress& progress) {
  bool replyDone = false;
  std::string reply;
  auto feed = [&](std::string_view block) {
    TFrameReceiver::TFeedResult fed = fReceiver.Feed(block);
    if (fed.Status == TFrameReceiver::TStatus::Overflow) {
      FailClosing("The reply is longer than " + std::to_string(fReceiver.Limit()) +
                  " bytes; the connection was closed.");
    }
    if (fed.Status == TFrameReceiver::TStatus::Message) {
      reply = fReceiver.TakeMessage();
      fReplaced = fReceiver.Replaced();
      replyDone = true;
      progress.Received += fed.Consumed;
      fPending.assign(block.substr(fed.Consumed));
    } else {
      progress.Received += block.size();
    }
  };
  if (!fPending.empty()) {
    std::string pending;
    pending.swap(fPending);
    feed(pending);
  }

  bool reading = false;
  bool readReady = false;
  std::size_t readSize = 0;
  error_code readError;
  auto takeRead = [&] {
    readReady = false;
    if (readSize > 0) {
      if (progress.FirstByte == std::chrono::steady_clock::time_point{})
        progress.FirstByte = std::chrono::steady_clock::now();
      if (fBytes) fBytes->Received.Bytes.append(fReadBlock.data(), readSize);
      feed(std::string_view(fReadBlock.data(), readSize));
    }
    if (readError) {
      if (IsPeerClosed(readError)) FailPeerClosed(readError);
      FailClosing(FormatSocketError(readError));
    }
  };

  for (;;) {
    if (write.Done && write.Error) FailWrite(write.Error);
    if (replyDone && write.Done) break;
    if (!replyDone && !reading) {
      reading = true;
      fSocket.async_read_some(asio::buffer(fReadBlock), [&](const error_code& ec, std::size_t n) {
        reading = false;
        readReady = true;
        readError = ec;
        readSize = n;
      });
    }

    TIoRunner::TWait wait = fRunner.RunOne(timeoutMs);
    if (wait == TIoRunner::TWait::Aborted) FailClosing(kExchangeAborted);
    if (wait == TIoRunner::TWait::TimedOut) {
      // Half a frame on the wire leaves the stream unusable.
      if (!write.Done) {
        if (fBytes) fBytes->Sent.End = TReadEnd::TimedOut;
        FailClosing(kWriteTimedOut, TReadEnd::TimedOut);
      }
      error_code ignored;
      fSocket.cancel(ignored);
      fRunner.Drain();
      // The read may have completed (with bytes or with the peer's close) at the
      // moment the wait ran out; that outcome counts, not the time-out.
      if (readReady && readError != asio::error::operation_aborted) {
        takeRead();
        continue;
      }
      readReady = false;
      if (fBytes) fBytes->Received.End = TReadEnd::TimedOut;
      // The connection stays open. Text of a reply already begun stays in the
      // receiver, so the next exchange takes the whole late reply.
      throw EProtocolError(kReadTimedOut);
    }
    if (readReady) takeRead();
  }
  return reply;
}

std::string TFramedConnection::TImpl::Exchange(const std::string& text, int timeoutMs) {
  BeginExchange();
  if (fBytes) {
    fBytes->Sent.Bytes.reserve(text.size() + 2);
    fBytes->Sent.Bytes.append(1, kStx).append(text).append(1, kEtx);
  }
  const auto started = std::chrono::steady_clock::now();

  // STX, the text and ETX go out as one gathered write, without a copy of the text.
  static constexpr char kStart[1] = {kStx};
  static constexpr char kEnd[1] = {kEtx};
  const std::array<asio::const_buffer, 3> frame = {asio::buffer(kStart), asio::buffer(text),
                                                   asio::buffer(kEnd)};
  TWriteState write{.Done = false, .Error = {}};
  // The reply is read while the request is still being written: a peer that
  // answers early, or a late reply of an earlier exchange, cannot stall both sides.
  asio::async_write(fSocket, frame, [&](const error_code& ec, std::size_t n) {
    write.Error = ec;
    fWritten = n;
    write.Done = true;
  });
  TReplyProgress progress;
  std::string reply = AwaitReply(timeoutMs, write, progress);
  const auto ended = std::chrono::steady_clock::now();
  // A reply already waiting from an earlier read came at the start of this one.
  if (progress.FirstByte == std::chrono::steady_clock::time_point{}) progress.FirstByte = started;
  fTimings = TExchangeTimings{.Connect = fConnectTime,
                              .FirstByte = progress.FirstByte - started,
                              .Total = ended - started,
                              .BytesSent = text.size() + 2,
                              .BytesReceived = progress.Received};
  return reply;
}

void TFramedConnection::TImpl::WritePlan(const TWirePlan& plan) {
  BeginExchange();
  // Each planned write leaves as a segment of its own rather than waiting to be joined.
  error_code ignored;
  fSocket.set_option(tcp::no_delay(true), ignored);
  std::size_t before = 0;  // bytes of the plan already written
  for (const TWireWrite& piece : plan.Writes) {
    if (piece.PauseBefore.count() > 0) {
      bool paused = false;
      fTimer.expires_after(piece.PauseBefore);
      fTimer.async_wait([&](const error_code&) { paused = true; });
      RunUntil(paused);
    }
    TWriteState write{.Done = false, .Error = {}};
    if (fBytes) fBytes->Sent.Bytes += piece.Bytes;
    asio::async_write(fSocket, asio::buffer(piece.Bytes), [&](const error_code& ec, std::size_t n) {
      write.Error = ec;
      fWritten = before + n;
      write.Done = true;
    });
    RunUntil(write.Done);
    if (write.Error) FailWrite(write.Error);
    before += piece.Bytes.size();
  }
}

std::string TFramedConnection::TImpl::ReadReply(int timeoutMs) {
  if (!fOpen) throw EProtocolError(kClosedGracefully);
  TWriteState written;
  TReplyProgress progress;
  return AwaitReply(timeoutMs, written, progress);
}

TFramedConnection::TFramedConnection() : fImpl(std::make_unique<TImpl>()) {}

TFramedConnection::~TFramedConnection() {
  fImpl->Close();
}

void TFramedConnection::Connect(const std::string& host, int port) {
  TIoRunner::TCall call(fImpl->fRunner);
  fImpl->Connect(host, port);
}

void TFramedConnection::Disconnect() {
  // A running exchange closes the connection itself when it sees the abort.
  if (fImpl->fRunner.AbortRunning()) return;
  TIoRunner::TCall call(fImpl->fRunner);
  fImpl->Close();
}

bool TFramedConnection::Connected() const {
  return fImpl->fOpen;
}

std::string TFramedConnection::ExchangeFramed(const std::string& text, int timeoutMs) {
  TIoRunner::TCall call(fImpl->fRunner);
  return fImpl->Exchange(text, timeoutMs);
}

void TFramedConnection::WritePlan(const TWirePlan& plan) {
  TIoRunner::TCall call(fImpl->fRunner);
  fImpl->WritePlan(plan);
}

std::string TFramedConnection::ReadReply(int timeoutMs) {
  TIoRunner::TCall call(fImpl->fRunner);
  return fImpl->ReadReply(timeoutMs);
}

TExchangeTimings TFramedConnection::LastTimings() const {
  return fImpl->fTimings;
}

void TFramedConnection::SetKeepBytes(bool keep) {
  fImpl->fKeepBytes = keep;
}

std::shared_ptr<const TExchangeBytes> TFramedConnection::LastBytes() const {
  return fImpl->fBytes;
}

std::size_t TFramedConnection::LastReplyReplaced() const {
  return fImpl->fReplaced;
}

void TFramedConnection::Abort() {
  fImpl->fRunner.Abort();
}

void TFramedConnection::ResetAbort() {
  fImpl->fRunner.ResetAbort();
}
