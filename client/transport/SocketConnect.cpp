/*
 * Resolves host, then connects socket to what it found, each as an asynchronous step followed by
 * running the runner's handlers one at a time until that step's handler sets done. The handlers
 * write result and endpoints, which are locals of this call. An abort seen while running, or an
 * error code from either step, goes to failWith with the matching text.
 */
#include "SocketConnect.h"

#include <boost/asio/connect.hpp>

#include <exception>

#include "ProtocolError.h"
#include "TransportMessages.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

void ConnectSocket(TIoRunner& runner, tcp::resolver& resolver, tcp::socket& socket,
                   const std::string& host, int port,
                   const std::function<void(const std::string& message)>& fail) {
  if (port < 0 || port > 65535)
    throw EProtocolError("Port " + std::to_string(port) + " is out of range (0 to 65535).");
  // fail throws; should it not, the handlers below would outlive what they write to.
  auto failWith = [&fail](const std::string& message) {
    fail(message);
    std::terminate();
  };
  bool done = false;
  error_code result;
  auto runUntilDone = [&] {
    while (!done) {
      if (runner.RunOne(0) == TIoRunner::TWait::Aborted) failWith(kExchangeAborted);
    }
  };
  tcp::resolver::results_type endpoints;
  // numeric_service: the service is a port number, so no service-name lookup is made.
  resolver.async_resolve(host, std::to_string(port), tcp::resolver::numeric_service,
                         [&](const error_code& ec, tcp::resolver::results_type found) {
                           result = ec;
                           endpoints = std::move(found);
                           done = true;
                         });
  runUntilDone();
  if (result) failWith(FormatSocketError(result));
  // done is shared by both steps and must be cleared here, or the second wait would return at
  // once.
  done = false;
  asio::async_connect(socket, endpoints, [&](const error_code& ec, const tcp::endpoint&) {
    result = ec;
    done = true;
  });
  runUntilDone();
  if (result) failWith(FormatSocketError(result));
}
