#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <boost/asio/error.hpp>

#include "PollSocket.h"

namespace kitnet {

TPollSocket::TPollSocket(int handle, executor_type executor)
    : fHandle(handle), fExecutor(executor) {}

TPollSocket::~TPollSocket() {
  if (fHandle >= 0) ::close(fHandle);
}

std::size_t TPollSocket::Transfer(TVector& vector, bool reading, boost::system::error_code& ec) {
  ec.clear();
  if (vector.Size == 0) return 0;
  // A read that nothing bounds, or whose deadline is no nearer than the kernel's
  // own read limit, waits in the kernel: one call where a wait in poll costs three
  // (the read that finds nothing, the poll, the read again). A shutdown from Stop
  // ends it as it ends a poll; the kernel's limit running out ends it with EAGAIN,
  // and the rest of the wait is then a poll's.
  const bool waitInRead =
      reading && (fDeadline == TClock::time_point::max() ||
                  (fKernelReadLimit.count() > 0 && TClock::now() + fKernelReadLimit <= fDeadline));
  // MSG_NOSIGNAL: a peer that has gone must end the write, not the program.
  const int flags = reading ? (waitInRead ? 0 : MSG_DONTWAIT) : MSG_DONTWAIT | MSG_NOSIGNAL;
  for (;;) {
    msghdr message{};
    message.msg_iov = vector.Pieces;
    message.msg_iovlen = static_cast<std::size_t>(vector.Count);
    ssize_t done =
        reading ? ::recvmsg(fHandle, &message, flags) : ::sendmsg(fHandle, &message, flags);
    if (done > 0) return static_cast<std::size_t>(done);
    if (done == 0) {
      ec = asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ec.assign(errno, boost::system::system_category());
      return 0;
    }
    if (!WaitReady(reading ? POLLIN : POLLOUT, reading ? std::chrono::milliseconds(0) : fWriteLimit,
                   ec))
      return 0;
  }
}

void TPollSocket::SetKernelReadLimit(std::chrono::milliseconds limit) {
  timeval time{};
  time.tv_sec = static_cast<time_t>(limit.count() / 1000);
  time.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  if (::setsockopt(fHandle, SOL_SOCKET, SO_RCVTIMEO, &time, sizeof time) == 0)
    fKernelReadLimit = limit;
}

bool TPollSocket::WaitReady(short events, std::chrono::milliseconds limit,
                            boost::system::error_code& ec) {
  TClock::time_point until = fDeadline;
  const TClock::time_point now = TClock::now();
  if (limit.count() > 0 && (until == TClock::time_point::max() || now + limit < until))
    until = now + limit;
  for (;;) {
    int timeout = -1;
    if (until != TClock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - TClock::now());
      if (left.count() <= 0) {
        ec = asio::error::timed_out;
        return false;
      }
      timeout = left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
    }
    pollfd entry{fHandle, events, 0};
    int ready = ::poll(&entry, 1, timeout);
    // Readiness, an error or a hang-up: the next call on the socket tells which.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) {
      ec.assign(errno, boost::system::system_category());
      return false;
    }
  }
}

}  // namespace kitnet
