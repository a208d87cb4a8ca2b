#include "ListenerRun.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace kitnet {

namespace {

std::int64_t SteadyNow() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::max<std::int64_t>(1,
                                std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

}  // namespace

void TListenerRun::TConnection::EnterIdle() {
  IdleSince.store(SteadyNow());
}

bool TListenerRun::TConnection::LeaveIdle() {
  std::int64_t since = IdleSince.load();
  while (since != kEvicted)
    if (IdleSince.compare_exchange_weak(since, kBusy)) return true;
  return false;
}

TListenerRun::~TListenerRun() {
  if (WakeHandle >= 0) ::close(WakeHandle);
}

TListenerRun::TConnection* TListenerRun::AddConnection(int handle, const std::string& peer) {
  std::lock_guard<std::mutex> guard(fConnectionsLock);
  if (Stopping.load()) return nullptr;
  const std::uint64_t id = ++fNextId;
  TConnection& connection = fConnections[id];
  connection.Id = id;
  connection.Handle = handle;
  connection.Peer = peer;
  return &connection;
}

void TListenerRun::RemoveConnection(TConnection* connection) {
  std::lock_guard<std::mutex> guard(fConnectionsLock);
  if (connection->Evicted()) --fEvicting;
  fConnections.erase(connection->Id);
}

std::size_t TListenerRun::CountedConnections() const {
  const std::size_t running = Threads->Count();
  const std::size_t evicting = fEvicting.load();
  return running > evicting ? running - evicting : 0;
}

std::size_t TListenerRun::BusyConnections() const {
  std::lock_guard<std::mutex> guard(fConnectionsLock);
  std::size_t busy = 0;
  for (const auto& [id, connection] : fConnections)
    if (connection.IdleSince.load(std::memory_order_relaxed) == TConnection::kBusy) ++busy;
  return busy;
}

std::optional<TListenerRun::TEviction> TListenerRun::EvictLongestIdle() {
  std::lock_guard<std::mutex> guard(fConnectionsLock);
  for (;;) {
    TConnection* oldest = nullptr;
    std::int64_t oldestSince = 0;
    for (auto& [id, connection] : fConnections) {
      const std::int64_t since = connection.IdleSince.load(std::memory_order_relaxed);
      if (since > 0 && (oldest == nullptr || since < oldestSince)) {
        oldest = &connection;
        oldestSince = since;
      }
    }
    if (oldest == nullptr) return std::nullopt;
    // The connection may have started a request since it was looked at; then the
    // next longest idle one is taken.
    const std::int64_t since = oldestSince;
    if (!oldest->IdleSince.compare_exchange_strong(oldestSince, TConnection::kEvicted)) continue;
    ++fEvicting;
    // Its own thread sees the shutdown in its read, logs the end and closes the socket.
    ::shutdown(oldest->Handle, SHUT_RDWR);
    return TEviction{oldest->Peer, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::nanoseconds(SteadyNow() - since))};
  }
}

void TListenerRun::CloseConnections() {
  std::lock_guard<std::mutex> guard(fConnectionsLock);
  Stopping.store(true);
  // A shutdown wakes the connection's blocked read or write on its own thread;
  // the descriptor itself is closed there, after it has left this list.
  for (const auto& [id, connection] : fConnections) ::shutdown(connection.Handle, SHUT_RDWR);
}

void TListenerRun::LogErrorBlock(const std::string& prefix, const std::string& message) {
  LogBetweenRules(Context, "**********", prefix + message);
}

}  // namespace kitnet
