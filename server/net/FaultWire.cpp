#include "FaultWire.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace kitnet {

namespace {

using TClock = std::chrono::steady_clock;

// Stop and an eviction shut the socket down, which ends a poll at once; the stop
// flag is looked at besides, at this interval, in case the poll began after it.
constexpr std::chrono::milliseconds kStopCheck{250};

// A peer that only shut its sending half counts as gone, as during a rule's delay.
bool Ended(short revents) {
  return (revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

std::string DescribeFaultEnd(TWireEnd end, const TFault& fault, const std::string& rule) {
  const std::string named = "fault \"" + fault.Name() + "\" of rule \"" + rule + "\".";
  switch (end) {
    case TWireEnd::Close:
      return "Connection closed by " + named;
    case TWireEnd::Reset:
      return "Connection reset by " + named;
    case TWireEnd::Open:
    case TWireEnd::Hold:
      break;
  }
  return {};
}

std::string DescribeFaultDone(const TFault& fault, const std::string& rule, const TWirePlan& plan) {
  return "Fault \"" + fault.Name() + "\" on rule \"" + rule + "\": " + plan.Describe();
}

bool PauseConnection(int handle, const std::atomic<bool>& stopping,
                     std::chrono::milliseconds span) {
  const TClock::time_point end = TClock::now() + span;
  for (;;) {
    if (stopping.load()) return false;
    const TClock::time_point now = TClock::now();
    if (now >= end) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
    // Not POLLIN: a next request may already wait unread, and the pause goes on.
    pollfd watch{.fd = handle, .events = POLLRDHUP, .revents = 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(std::min(left, kStopCheck).count()));
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0 && Ended(watch.revents)) return false;
  }
}

void HoldConnection(int handle, const std::atomic<bool>& stopping) {
  char dropped[4096];
  while (!stopping.load()) {
    pollfd watch{.fd = handle, .events = POLLIN | POLLRDHUP, .revents = 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(kStopCheck.count()));
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    if ((watch.revents & POLLIN) != 0) {
      const ssize_t size = ::recv(handle, dropped, sizeof dropped, MSG_DONTWAIT);
      if (size == 0 || (size < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        return;
      // Read what is there before a hang-up counts: the peer may send and close at once.
      if (size > 0) continue;
    }
    if (Ended(watch.revents)) return;
  }
}

void ResetConnection(int handle) {
  // Linger 0 makes a close send a reset. The reset is sent now by dissolving the
  // connection, as a close would: the descriptor stays open until its thread has
  // left the listener's list, so a Stop never shuts down a number used again.
  const linger abort{.l_onoff = 1, .l_linger = 0};
  ::setsockopt(handle, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  ::connect(handle, &unspecified, sizeof unspecified);
}

}  // namespace kitnet
