/*
 * Implements the held scheduler as a wrapper in front of the library's default scheduler,
 * installed as the ambient scheduler at construction. While hold is in force, schedule lets the
 * first passing tasks through and queues every later one. release ends holding and forwards the
 * queue in order. waitHeld blocks on a condition variable that is notified for each queued task,
 * so a test can wait until the work it wants to stop has reached the scheduler.
 */
#include "HeldTaskScheduler.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "RestTestServer.h"

namespace Ondara::TestSupport {

class HeldTaskScheduler::Scheduler : public pplx::scheduler_interface {
 public:
  explicit Scheduler(std::shared_ptr<pplx::scheduler_interface> next) : next(std::move(next)) {}

  void schedule(pplx::TaskProc_t procedure, void* parameter) override {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      // With hold(1), the first task is forwarded and passing drops to 0, so the second and every
      // later task is queued.
      if (holding && passing == 0) {
        held.emplace_back(procedure, parameter);
        changed.notify_all();
        return;
      }
      if (holding) --passing;
    }
    next->schedule(procedure, parameter);
  }

  void hold(std::size_t passingFirst) {
    const std::lock_guard<std::mutex> lock(mutex);
    holding = true;
    passing = passingFirst;
  }

  // holding is cleared under the same lock that takes the queue, so a task scheduled concurrently
  // either joins the taken queue or passes straight on. The forwarding runs after the lock is
  // released.
  void release() {
    std::vector<std::pair<pplx::TaskProc_t, void*>> released;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      holding = false;
      released.swap(held);
    }
    for (const auto& [procedure, parameter] : released) next->schedule(procedure, parameter);
  }

  // Returns false when eventBoundMs passes with fewer than count tasks held.
  bool waitHeld(std::size_t count) const {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(eventBoundMs), [&] { return held.size() >= count; });
  }

 private:
  const std::shared_ptr<pplx::scheduler_interface> next;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool holding = false;
  // The tasks still let through while holding.
  std::size_t passing = 0;
  std::vector<std::pair<pplx::TaskProc_t, void*>> held;
};

HeldTaskScheduler::HeldTaskScheduler()
    : scheduler(std::make_shared<Scheduler>(std::make_shared<pplx::default_scheduler_t>())) {
  // Throws when the library has made a task already.
  pplx::set_ambient_scheduler(scheduler);
}

// The library keeps the scheduler, and tasks that it held may still be on their way.
HeldTaskScheduler::~HeldTaskScheduler() { scheduler->release(); }

void HeldTaskScheduler::hold(std::size_t passing) { scheduler->hold(passing); }

void HeldTaskScheduler::release() { scheduler->release(); }

bool HeldTaskScheduler::waitHeld(std::size_t count) const { return scheduler->waitHeld(count); }

}  // namespace Ondara::TestSupport
