#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kitnet {

// The connection threads of one listener, across its starts. Each is joined once
// it has ended, so none outlives the listener unnoticed (a thread still running
// at program exit would race the TLS library's clean-up).
class TConnectionThreads : public std::enable_shared_from_this<TConnectionThreads> {
 public:
  // Runs task on a new thread; throws std::system_error when none can be made.
  void Launch(std::function<void()> task);
  std::size_t Count() const;
  // Waits at most timeout for every thread to end and joins them; true when they have.
  bool WaitAllEnded(std::chrono::milliseconds timeout);

 private:
  void Finish(std::thread::id id);
  void JoinFinished(std::unique_lock<std::mutex>& guard);

  mutable std::mutex fLock;
  std::condition_variable fEnded;
  std::map<std::thread::id, std::thread> fRunning;
  std::vector<std::thread> fFinished;
};

}  // namespace kitnet
