#pragma once

#include <pplx/pplx.h>

#include <cstddef>
#include <memory>

namespace Ondara::TestSupport {

/// The task library's ambient scheduler, which the library's own work (file streams, continuations)
/// runs through: it passes every task on to the library's default scheduler, except while the test
/// holds them, so that a test can stop that work at a point it chooses.
///
/// The library takes its ambient scheduler once per process, before it makes its first task, and
/// never lets it go: a test program that uses one makes it before anything makes a task (a server
/// does at its opening) and keeps it to its end, so it belongs to a test file with a program of its
/// own. When it goes it lets the held tasks go; later tasks pass straight on.
class HeldTaskScheduler {
 public:
  HeldTaskScheduler();
  ~HeldTaskScheduler();
  HeldTaskScheduler(const HeldTaskScheduler&) = delete;
  HeldTaskScheduler& operator=(const HeldTaskScheduler&) = delete;

  /// Holds every task scheduled from now on, but for the first `passing` of them.
  void hold(std::size_t passing = 0);
  /// Passes the held tasks on, and every later one.
  void release();
  /// Waits (bounded; only a fault reaches the bound) until `count` tasks are held.
  [[nodiscard]] bool waitHeld(std::size_t count) const;

 private:
  class Scheduler;

  const std::shared_ptr<Scheduler> scheduler;
};

}  // namespace Ondara::TestSupport
