#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <string>

#include "IoRunner.h"

// Resolves host and connects socket to the first of its addresses that takes the
// connection, running runner's handlers until each step ends. A port outside 0 to
// 65535 throws EProtocolError before anything starts. On an abort or a failed step,
// fail gets the operator's text while the steps' handlers still refer to this call:
// it must close the socket, drain the runner and throw.
void ConnectSocket(TIoRunner& runner, boost::asio::ip::tcp::resolver& resolver,
                   boost::asio::ip::tcp::socket& socket, const std::string& host, int port,
                   const std::function<void(const std::string& message)>& fail);
