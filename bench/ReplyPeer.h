#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <string>
#include <thread>

// A framed peer on 127.0.0.1 for one connection: it answers every frame it reads with
// the same bytes, frame as given, until the client closes.
class TReplyPeer {
 public:
  explicit TReplyPeer(std::string frame)
      : fFrame(std::move(frame)),
        fAcceptor(fIo,
                  boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
    fThread = std::thread([this] {
      namespace asio = boost::asio;
      asio::ip::tcp::socket socket(fIo);
      boost::system::error_code ec;
      fAcceptor.accept(socket, ec);
      std::string buffer;
      while (!ec) {
        const std::size_t n = asio::read_until(socket, asio::dynamic_buffer(buffer), '\x03', ec);
        if (ec) break;
        buffer.erase(0, n);
        asio::write(socket, asio::buffer(fFrame), ec);
      }
    });
  }
  ~TReplyPeer() { fThread.join(); }
  TReplyPeer(const TReplyPeer&) = delete;
  TReplyPeer& operator=(const TReplyPeer&) = delete;

  unsigned short Port() const { return fAcceptor.local_endpoint().port(); }

 private:
  std::string fFrame;
  boost::asio::io_context fIo;
  boost::asio::ip::tcp::acceptor fAcceptor;
  std::thread fThread;
};
