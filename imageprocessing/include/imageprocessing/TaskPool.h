#pragma once

#include <libutils/OwnedThread.h>

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace Ondara::ImageProcessing {

/// A fixed set of worker threads that run the parts of one job at a time together with the
/// thread that hands the job over. The pool owns its threads and stops and joins them when it
/// goes; a pool without workers runs every job on the calling thread.
class TaskPool {
 public:
  /// Starts up to workerCount workers; when the system refuses a thread the pool makes do with
  /// those it has.
  explicit TaskPool(std::size_t workerCount);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  /// One worker fewer than the processor has cores: the caller is the last one.
  static std::size_t defaultWorkerCount();

  /// The threads a job runs on: the workers and the caller.
  std::size_t threadCount() const { return workers.size() + 1; }

  /// Runs part(i) for every i below partCount, spread over the workers and the calling thread,
  /// and returns when all have run. Parts must not depend on each other's order. When a part
  /// throws, the parts not yet started are skipped and the first exception is rethrown here.
  /// Jobs of several callers run one after the other, so a part must not call run itself.
  void run(std::size_t partCount, const std::function<void(std::size_t)>& part);

 private:
  void work(const LibUtils::StopToken& token);
  /// Runs parts of the current job until none is left; called with the lock held, returns
  /// with it held.
  void runParts(std::unique_lock<std::mutex>& lock);

  std::mutex jobLock;  // one job at a time

  std::mutex lock;
  std::condition_variable jobPosted;
  std::condition_variable partsDone;
  bool stopping = false;
  std::size_t generation = 0;
  const std::function<void(std::size_t)>* job = nullptr;
  std::size_t jobSize = 0;
  std::size_t nextPart = 0;
  std::size_t runningParts = 0;
  std::exception_ptr failure;

  std::vector<LibUtils::OwnedThread> workers;
};

}  // namespace Ondara::ImageProcessing
