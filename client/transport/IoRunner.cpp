/*
 * Drives one io_context from the calling thread and lets another thread stop it, with every flag
 * read and written under one mutex. A TCall brackets each exchange: BeginCall refuses a second
 * call and clears the previous call's abort. RunOne and RunOneUntil each run a single handler and
 * use the flags to tell a timeout from an abort. Drain runs cancelled handlers to their end while
 * holding aborts off. Abort leaves a flag that fails every later wait until ResetAbort, whereas
 * AbortRunning's flag ends with the call.
 */
#include "IoRunner.h"

#include <boost/asio/error.hpp>

#include "ProtocolError.h"
#include "TransportMessages.h"

TIoRunner::TCall::TCall(TIoRunner& runner) : fRunner(runner) {
  fRunner.BeginCall();
}

TIoRunner::TCall::~TCall() {
  fRunner.EndCall();
}

TIoRunner::TIoRunner() : fIo(1) {}

void TIoRunner::BeginCall() {
  std::lock_guard<std::mutex> lock(fLock);
  if (fRunning) throw EProtocolError("Another exchange is still running.");
  fRunning = true;
  fAbortRequested = false;
  // Without this restart, a stop left by an earlier abort would make every run of this call return
  // at once.
  fIo.restart();
}

void TIoRunner::EndCall() {
  std::lock_guard<std::mutex> lock(fLock);
  fRunning = false;
  fAbortRequested = false;
}

// Returns false when an abort is pending. The context is restarted only under the
// lock, so a stop from Abort cannot be lost between the check and the run.
bool TIoRunner::PrepareRun() {
  std::lock_guard<std::mutex> lock(fLock);
  if (fAbortRequested || fAbortKept) return false;
  if (fIo.stopped()) fIo.restart();
  return true;
}

TIoRunner::TWait TIoRunner::RunOne(int timeoutMs) {
  if (!PrepareRun()) return TWait::Aborted;
  std::size_t ran =
      timeoutMs > 0 ? fIo.run_one_for(std::chrono::milliseconds(timeoutMs)) : fIo.run_one();
  // run_one returns 0 both on a timeout and when an abort stopped the context, so the flags decide
  // which one happened.
  if (ran != 0) return TWait::Ran;
  std::lock_guard<std::mutex> lock(fLock);
  if (fAbortRequested || fAbortKept) return TWait::Aborted;
  return TWait::TimedOut;
}

TIoRunner::TWait TIoRunner::RunOneUntil(std::chrono::steady_clock::time_point deadline) {
  if (!PrepareRun()) return TWait::Aborted;
  if (fIo.run_one_until(deadline) != 0) return TWait::Ran;
  std::lock_guard<std::mutex> lock(fLock);
  if (fAbortRequested || fAbortKept) return TWait::Aborted;
  return TWait::TimedOut;
}

void TIoRunner::Drain() {
  {
    std::lock_guard<std::mutex> lock(fLock);
    // While this is set, the abort calls leave the context running, since the handlers still to
    // run refer to the caller's stack.
    fDraining = true;
    fIo.restart();
  }
  fIo.run();
  std::lock_guard<std::mutex> lock(fLock);
  fDraining = false;
  // run returns with the context stopped; restarting it lets the next wait run handlers.
  fIo.restart();
}

bool TIoRunner::AbortRunning() {
  std::lock_guard<std::mutex> lock(fLock);
  if (!fRunning) return false;
  fAbortRequested = true;
  if (!fDraining) fIo.stop();
  return true;
}

void TIoRunner::Abort() {
  std::lock_guard<std::mutex> lock(fLock);
  // This is set even when no call is running, so the next call fails at its first wait.
  fAbortKept = true;
  if (fRunning && !fDraining) fIo.stop();
}

void TIoRunner::ResetAbort() {
  std::lock_guard<std::mutex> lock(fLock);
  fAbortKept = false;
}

std::string FormatSocketError(const boost::system::error_code& ec) {
  std::string reason = ec.message();
  // A period is added to the system's reason unless it already ends with one.
  if (!reason.empty() && reason.back() != '.') reason += '.';
  return "Socket Error # " + std::to_string(ec.value()) + "\n" + reason;
}

void ThrowPeerClosed(const boost::system::error_code& ec) {
  if (ec == boost::asio::error::connection_reset) throw EPeerReset();
  throw EProtocolError(kClosedGracefully);
}

bool IsPeerClosed(const boost::system::error_code& ec) {
  namespace error = boost::asio::error;
  return ec == error::eof || ec == error::connection_reset || ec == error::broken_pipe ||
         ec == error::connection_aborted;
}
