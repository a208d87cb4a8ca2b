#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <mutex>
#include <string>

// One io_context driven by the calling thread, one call at a time, that another
// thread can interrupt. Every operation of a sender is asynchronous and the
// caller runs the context handler by handler, so a time-out or an abort never
// leaves a thread blocked inside a socket call.
class TIoRunner {
 public:
  enum class TWait {
    Ran,       // a handler ran
    TimedOut,  // nothing happened before the limit
    Aborted,   // Abort was called during the call
  };

  // Marks one call as running for its lifetime; a second concurrent call is refused.
  class TCall {
   public:
    explicit TCall(TIoRunner& runner);
    ~TCall();
    TCall(const TCall&) = delete;
    TCall& operator=(const TCall&) = delete;

   private:
    TIoRunner& fRunner;
  };

  TIoRunner();

  boost::asio::io_context& Io() { return fIo; }

  // Runs one handler, waiting at most timeoutMs (0 or less: no limit). There must be
  // outstanding work.
  TWait RunOne(int timeoutMs);
  TWait RunOneUntil(std::chrono::steady_clock::time_point deadline);

  // Runs every outstanding handler to its end; the caller has closed or cancelled
  // what they wait for. Handlers refer to the caller's stack, so an abort must not
  // cut this short.
  void Drain();

  // Ends the running call from another thread: its next wait returns Aborted.
  // Without a running call it does nothing and returns false.
  bool AbortRunning();
  // Ends the running call, or the next one at its first wait, and every call after
  // it until ResetAbort: an abort that comes just before a call starts is not lost.
  void Abort();
  void ResetAbort();

 private:
  void BeginCall();
  void EndCall();
  bool PrepareRun();

  boost::asio::io_context fIo;
  std::mutex fLock;
  bool fRunning = false;
  bool fAbortRequested = false;
  bool fAbortKept = false;
  bool fDraining = false;
};

// The operator's text for a socket or resolver error: "Socket Error # 111" and the
// system's reason on a second line.
std::string FormatSocketError(const boost::system::error_code& ec);

// True for the ways a peer ends a connection: orderly close, reset, broken pipe.
bool IsPeerClosed(const boost::system::error_code& ec);

// Throws the error of a peer's end: EPeerReset for a reset, else kClosedGracefully.
[[noreturn]] void ThrowPeerClosed(const boost::system::error_code& ec);
