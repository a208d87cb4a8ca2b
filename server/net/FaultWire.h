#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>

#include "FaultPlan.h"

namespace kitnet {

// The log line that stands in for the reply block of a reply sent under fault:
// Fault "split:3:200" on rule "slow locker": 412 bytes in 3 writes
std::string DescribeFaultDone(const TFault& fault, const std::string& rule, const TWirePlan& plan);

// Why a fault's plan ended the connection ("Connection closed by fault "close" of rule
// "x"."), the same over every listener; empty for an end that leaves it to the peer.
std::string DescribeFaultEnd(TWireEnd end, const TFault& fault, const std::string& rule);

// Waits span on a connection; false when the listener stopped, the peer closed or
// the socket was shut down first. Only this connection waits.
bool PauseConnection(int handle, const std::atomic<bool>& stopping, std::chrono::milliseconds span);

// Keeps a connection that answers nothing more until the peer closes it, the
// listener stops or the socket is shut down (a Stop, or room made at the cap).
// Bytes that still arrive are dropped.
void HoldConnection(int handle, const std::atomic<bool>& stopping);

// Ends the connection with a TCP reset at once.
void ResetConnection(int handle);

// Writes a plan's bytes to stream, each write after its pause. eof when a pause
// was cut short by the peer, operation_aborted when by the listener's stop.
template <class TStream>
boost::system::error_code WritePlan(TStream& stream, int handle, const std::atomic<bool>& stopping,
                                    const TWirePlan& plan) {
  boost::system::error_code ec;
  for (const TWireWrite& write : plan.Writes) {
    if (write.PauseBefore.count() > 0 && !PauseConnection(handle, stopping, write.PauseBefore))
      return stopping.load() ? boost::system::error_code(boost::asio::error::operation_aborted)
                             : boost::system::error_code(boost::asio::error::eof);
    boost::asio::write(stream, boost::asio::buffer(write.Bytes), ec);
    if (ec) return ec;
  }
  return ec;
}

// What a fault's plan did to its connection: Error when a write failed or a pause was
// cut short; else End as planned, a hold ended by the peer or a stop.
struct TFaultSent {
  boost::system::error_code Error;
  TWireEnd End = TWireEnd::Open;
};

// Carries out a reply's plan under its rule's fault and its end: a hold lets the
// connection give its place at the cap (connection's EnterIdle and LeaveIdle) until the
// peer or a stop ends it; a reset is sent. The caller logs and closes as its listener does.
template <class TStream, class TConnection>
TFaultSent SendUnderFault(TStream& stream, TConnection& connection, int handle,
                          const std::atomic<bool>& stopping, const TWirePlan& plan) {
  const TFaultSent sent{.Error = WritePlan(stream, handle, stopping, plan), .End = plan.End};
  if (sent.Error) return sent;
  if (plan.End == TWireEnd::Hold) {
    connection.EnterIdle();
    HoldConnection(handle, stopping);
    connection.LeaveIdle();
  } else if (plan.End == TWireEnd::Reset) {
    ResetConnection(handle);
  }
  return sent;
}

}  // namespace kitnet
