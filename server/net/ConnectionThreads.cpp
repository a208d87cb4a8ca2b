#include "ConnectionThreads.h"

namespace kitnet {

void TConnectionThreads::Launch(std::function<void()> task) {
  std::unique_lock<std::mutex> guard(fLock);
  JoinFinished(guard);
  // The new thread's Finish waits for this lock, so it always finds itself listed.
  std::thread thread([self = shared_from_this(), task = std::move(task)]() mutable {
    {
      std::function<void()> run = std::move(task);
      run();
    }
    self->Finish(std::this_thread::get_id());
  });
  std::thread::id id = thread.get_id();
  fRunning.emplace(id, std::move(thread));
}

void TConnectionThreads::Finish(std::thread::id id) {
  std::lock_guard<std::mutex> guard(fLock);
  auto found = fRunning.find(id);
  if (found == fRunning.end()) return;
  fFinished.push_back(std::move(found->second));
  fRunning.erase(found);
  if (fRunning.empty()) fEnded.notify_all();
}

void TConnectionThreads::JoinFinished(std::unique_lock<std::mutex>& guard) {
  std::vector<std::thread> finished;
  finished.swap(fFinished);
  guard.unlock();
  // These have left their task; joining waits only for the thread's own exit.
  for (std::thread& thread : finished) thread.join();
  guard.lock();
}

std::size_t TConnectionThreads::Count() const {
  std::lock_guard<std::mutex> guard(fLock);
  return fRunning.size();
}

bool TConnectionThreads::WaitAllEnded(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(fLock);
  bool ended = fEnded.wait_for(guard, timeout, [this] { return fRunning.empty(); });
  JoinFinished(guard);
  return ended;
}

}  // namespace kitnet
