/*
 * Runs a loopback echo server for framed text: one thread accepts connections, and each accepted
 * socket gets its own thread running Serve, which gathers each frame and writes it straight back.
 * Handles records the native handle of every connection still being served, so the destructor can
 * wake its blocked read. Run erases that entry under Lock once Serve returns. The destructor must
 * stop the accept thread before it sweeps Handles and joins the connection threads.
 */
#include "EchoBaseline.h"

#include <sys/socket.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct TEchoBaseline::TImpl {
  asio::io_context Io;
  tcp::acceptor Acceptor{Io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::thread AcceptThread;
  std::atomic<bool> Stopping{false};
  std::mutex Lock;
  std::vector<std::thread> Connections;
  std::map<int, int> Handles;  // open connections by number, for the shutdown at the end
  int NextNumber = 0;

  // The erase happens before the moved-in socket is destroyed at the end of Run, so a handle left
  // in Handles still belongs to an open socket when the destructor shuts it down.
  void Run(tcp::socket socket, int number) {
    Serve(socket);
    std::lock_guard<std::mutex> guard(Lock);
    Handles.erase(number);
  }

  void Serve(tcp::socket& socket) {
    boost::system::error_code ec;
    // Makes each echo go out at once instead of waiting to coalesce; a failure to set it is
    // ignored.
    socket.set_option(tcp::no_delay(true), ec);
    std::vector<char> block(64 * 1024);
    std::string frame;
    for (;;) {
      std::size_t size = socket.read_some(asio::buffer(block), ec);
      if (ec) return;
      // A 0x02 byte restarts the frame and drops any partial one, NUL bytes are skipped, and 0x03
      // sends what was gathered; for example "ab\x02cd\x03" is answered with "\x02cd\x03".
      for (std::size_t i = 0; i < size; ++i) {
        char c = block[i];
        if (c == '\x02') {
          frame.assign(1, '\x02');
        } else if (c == '\x03') {
          frame += '\x03';
          asio::write(socket, asio::buffer(frame), ec);
          if (ec) return;
          frame.clear();
        } else if (c != '\0') {
          frame += c;
        }
      }
    }
  }
};

TEchoBaseline::TEchoBaseline() : fImpl(std::make_unique<TImpl>()) {
  fImpl->AcceptThread = std::thread([impl = fImpl.get()] {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket(impl->Io);
      impl->Acceptor.accept(socket, ec);
      // After the destructor's shutdown the accept fails or Stopping is seen, and the loop ends
      // without registering the socket.
      if (ec || impl->Stopping) return;
      // The lock keeps this insert from racing with Run erasing a finished connection on another
      // thread.
      std::lock_guard<std::mutex> guard(impl->Lock);
      int number = impl->NextNumber++;
      impl->Handles.emplace(number, socket.native_handle());
      impl->Connections.emplace_back(
          [impl, number, s = std::move(socket)]() mutable { impl->Run(std::move(s), number); });
    }
  });
}

TEchoBaseline::~TEchoBaseline() {
  // Set before the shutdown, so a connection accepted in that window is dropped rather than
  // served.
  fImpl->Stopping = true;
  // Wakes the blocked accept and every blocked read; the threads then end.
  ::shutdown(fImpl->Acceptor.native_handle(), SHUT_RDWR);
  fImpl->AcceptThread.join();
  {
    std::lock_guard<std::mutex> guard(fImpl->Lock);
    // shutdown makes the blocked read_some of each live connection fail, so Serve returns and the
    // join below can finish.
    for (const auto& [number, handle] : fImpl->Handles) ::shutdown(handle, SHUT_RDWR);
  }
  for (std::thread& connection : fImpl->Connections) connection.join();
}

int TEchoBaseline::Port() const {
  return fImpl->Acceptor.local_endpoint().port();
}
