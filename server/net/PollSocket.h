#pragma once

#include <chrono>
#include <cstddef>

#include <sys/uio.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

namespace kitnet {

namespace asio = boost::asio;

// An accepted socket that its connection thread serves with blocking calls and
// waits of its own: every read and write polls the one descriptor, so a wait
// ends at its bound or as soon as Stop shuts the socket down, and a connection
// costs no event loop and no descriptor beyond the socket. Beast and
// asio::ssl::stream take it as a synchronous stream.
class TPollSocket {
 public:
  using executor_type = asio::io_context::executor_type;
  using lowest_layer_type = TPollSocket;
  using TClock = std::chrono::steady_clock;

  // Takes over handle, a blocking connected socket; the executor only serves
  // the timers asio::ssl::stream keeps for its asynchronous calls.
  TPollSocket(int handle, executor_type executor);
  ~TPollSocket();
  TPollSocket(const TPollSocket&) = delete;
  TPollSocket& operator=(const TPollSocket&) = delete;

  int Handle() const { return fHandle; }
  // Every wait ends by then (TClock::time_point::max(): no deadline).
  void SetDeadline(TClock::time_point deadline) { fDeadline = deadline; }
  // Longest wait for a write to take a byte; zero: no bound.
  void SetWriteLimit(std::chrono::milliseconds limit) { fWriteLimit = limit; }
  // Lets a read wait in the kernel, for at most limit, whenever the deadline is at
  // least that far off: one call instead of a poll and a read.
  void SetKernelReadLimit(std::chrono::milliseconds limit);

  template <class TBuffers>
  std::size_t read_some(const TBuffers& buffers, boost::system::error_code& ec) {
    TVector vector = Gather(buffers);
    return Transfer(vector, true, ec);
  }
  template <class TBuffers>
  std::size_t read_some(const TBuffers& buffers) {
    boost::system::error_code ec;
    std::size_t size = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return size;
  }
  template <class TBuffers>
  std::size_t write_some(const TBuffers& buffers, boost::system::error_code& ec) {
    TVector vector = Gather(buffers);
    return Transfer(vector, false, ec);
  }
  template <class TBuffers>
  std::size_t write_some(const TBuffers& buffers) {
    boost::system::error_code ec;
    std::size_t size = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return size;
  }

  executor_type get_executor() { return fExecutor; }
  lowest_layer_type& lowest_layer() { return *this; }
  const lowest_layer_type& lowest_layer() const { return *this; }

 private:
  static constexpr std::size_t kMaxPieces = 16;
  struct TVector {
    iovec Pieces[kMaxPieces];
    int Count = 0;
    std::size_t Size = 0;
  };

  template <class TBuffers>
  static TVector Gather(const TBuffers& buffers) {
    TVector vector;
    auto end = asio::buffer_sequence_end(buffers);
    for (auto it = asio::buffer_sequence_begin(buffers);
         it != end && vector.Count < int(kMaxPieces); ++it) {
      auto buffer = *it;
      if (buffer.size() == 0) continue;
      vector.Pieces[vector.Count++] =
          iovec{const_cast<void*>(static_cast<const void*>(buffer.data())), buffer.size()};
      vector.Size += buffer.size();
    }
    return vector;
  }

  std::size_t Transfer(TVector& vector, bool reading, boost::system::error_code& ec);
  // Waits until the socket is ready for events or a bound runs out (timed_out).
  bool WaitReady(short events, std::chrono::milliseconds limit, boost::system::error_code& ec);

  int fHandle;
  executor_type fExecutor;
  TClock::time_point fDeadline = TClock::time_point::max();
  std::chrono::milliseconds fWriteLimit{0};
  std::chrono::milliseconds fKernelReadLimit{0};
};

}  // namespace kitnet
