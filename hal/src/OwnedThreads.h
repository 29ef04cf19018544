#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace Ondara::LibKelvoController {

/// Threads that one object starts for short jobs and joins before it goes. Finished threads are
/// joined whenever a new one starts, so the list stays short.
///
/// A job must end on its own once its owner asks it to (the owner's business); joinAll only
/// waits for that. The owner must not be destroyed by one of its own jobs: that thread cannot wait
/// for itself, so it is let go instead of being joined.
class OwnedThreads {
 public:
  OwnedThreads() = default;
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;
  ~OwnedThreads();

  /// Runs the job on a new thread; false when the threads are being joined or no thread could be
  /// started.
  bool start(std::function<void()> job);
  /// Refuses new jobs and joins every thread.
  void joinAll();

 private:
  struct Entry {
    std::thread thread;
    /// Set by the thread as its very last step; it touches nothing of this object after the job.
    std::shared_ptr<std::atomic<bool>> finished;
  };

  void joinFinishedLocked();

  std::mutex mutex;
  std::list<Entry> threads;
  bool closed = false;
};

}  // namespace Ondara::LibKelvoController
