#include <boost/asio/ip/tcp.hpp>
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
  void StartRecord() { fBytes = fKeepBytes ? std::make_shared<TExchangeBytes>() : nullptr; }

  void Connect(const std::string& host, int port);
  std::string Exchange(const std::string& text, int timeoutMs);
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

std::string TFramedConnection::TImpl::Exchange(const std::string& text, int timeoutMs) {
  StartRecord();
  if (fBytes) fBytes->Received.Kind = TDumpKind::FramedReply;
  fReplaced = 0;
  if (!fOpen) throw EProtocolError(kClosedGracefully);
  if (fBytes) {
    fBytes->Sent.Bytes.reserve(text.size() + 2);
    fBytes->Sent.Bytes.append(1, kStx).append(text).append(1, kEtx);
    fBytes->Received.Bytes = fPending;
  }
  const auto started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point firstByte{};
  std::uint64_t received = 0;

  // STX, the text and ETX go out as one gathered write, without a copy of the text.
  static constexpr char kStart[1] = {kStx};
  static constexpr char kEnd[1] = {kEtx};
  const std::array<asio::const_buffer, 3> frame = {asio::buffer(kStart), asio::buffer(text),
                                                   asio::buffer(kEnd)};
  bool writeDone = false;
  error_code writeError;
  fWritten = 0;
  // The reply is read while the request is still being written: a peer that
  // answers early, or a late reply of an earlier exchange, cannot stall both sides.
  asio::async_write(fSocket, frame, [&](const error_code& ec, std::size_t n) {
    writeError = ec;
    fWritten = n;
    writeDone = true;
  });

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
      received += fed.Consumed;
      fPending.assign(block.substr(fed.Consumed));
    } else {
      received += block.size();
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
      if (firstByte == std::chrono::steady_clock::time_point{})
        firstByte = std::chrono::steady_clock::now();
      if (fBytes) fBytes->Received.Bytes.append(fReadBlock.data(), readSize);
      feed(std::string_view(fReadBlock.data(), readSize));
    }
    if (readError) {
      if (IsPeerClosed(readError)) FailPeerClosed(readError);
      FailClosing(FormatSocketError(readError));
    }
  };

  for (;;) {
    if (writeDone && writeError) {
      if (fBytes) fBytes->Sent.End = TReadEnd::Closed;
      if (IsPeerClosed(writeError)) FailPeerClosed(writeError);
      FailClosing(FormatSocketError(writeError));
    }
    if (replyDone && writeDone) break;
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
      if (!writeDone) {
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
  const auto ended = std::chrono::steady_clock::now();
  // A reply already waiting from an earlier read came at the start of this one.
  if (firstByte == std::chrono::steady_clock::time_point{}) firstByte = started;
  fTimings = TExchangeTimings{.Connect = fConnectTime,
                              .FirstByte = firstByte - started,
                              .Total = ended - started,
                              .BytesSent = text.size() + 2,
                              .BytesReceived = received};
  return reply;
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
