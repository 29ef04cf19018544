#include <imageprocessing/TaskPool.h>

#include <imageprocessing/OpenCvWarmUp.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace Ondara::ImageProcessing {

TaskPool::TaskPool(std::size_t workerCount) {
  // The parts of a job use OpenCV on several threads at once.
  warmUpOpenCv();
  workers.reserve(workerCount);
  for (std::size_t i = 0; i < workerCount; ++i) {
    try {
      workers.emplace_back([this](const LibUtils::StopToken& token) { work(token); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

TaskPool::~TaskPool() {
  {
    const std::lock_guard<std::mutex> guard(lock);
    stopping = true;
  }
  jobPosted.notify_all();
  // The workers are idle (run returns only when its job is done) and now leave their loop;
  // each OwnedThread joins its thread.
  workers.clear();
}

std::size_t TaskPool::defaultWorkerCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? cores - 1 : 0;
}

void TaskPool::run(std::size_t partCount, const std::function<void(std::size_t)>& part) {
  if (partCount == 0) {
    return;
  }
  const std::lock_guard<std::mutex> oneJob(jobLock);
  std::unique_lock<std::mutex> guard(lock);
  job = &part;
  jobSize = partCount;
  nextPart = 0;
  failure = nullptr;
  ++generation;
  if (!workers.empty() && partCount > 1) {
    jobPosted.notify_all();
  }
  runParts(guard);
  // The parts are bounded computations on memory the caller holds, so the wait needs no
  // deadline: it ends when the last worker's part returns.
  partsDone.wait(guard, [this] { return runningParts == 0; });
  job = nullptr;
  const std::exception_ptr failed = failure;
  failure = nullptr;
  guard.unlock();
  if (failed) {
    std::rethrow_exception(failed);
  }
}

void TaskPool::runParts(std::unique_lock<std::mutex>& guard) {
  while (job != nullptr && nextPart < jobSize) {
    const std::size_t index = nextPart++;
    const std::function<void(std::size_t)>& part = *job;
    ++runningParts;
    guard.unlock();
    std::exception_ptr thrown;
    try {
      part(index);
    } catch (...) {
      thrown = std::current_exception();
    }
    guard.lock();
    --runningParts;
    if (thrown) {
      if (!failure) {
        failure = thrown;
      }
      nextPart = jobSize;  // skip what has not started
    }
  }
  if (runningParts == 0) {
    partsDone.notify_all();
  }
}

void TaskPool::work(const LibUtils::StopToken& token) {
  std::unique_lock<std::mutex> guard(lock);
  std::size_t seen = generation;
  while (true) {
    // Idle until a job or the stop comes; the destructor sets stopping before the stop.
    jobPosted.wait(guard, [&] { return stopping || token.stopRequested() || generation != seen; });
    if (stopping || token.stopRequested()) {
      return;
    }
    seen = generation;
    runParts(guard);
  }
}

}  // namespace Ondara::ImageProcessing
