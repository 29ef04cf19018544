// The server's handlers and reply continuations run as tasks of the task library, on threads of
// its uninstrumented shared library. ThreadSanitizer must still report a race between a task's own
// code and another thread's, and must stay quiet where waiting for the task orders the two: its
// suppressions may name the library's functions that race among themselves, never the task
// machinery that every task passes through.
//
// Each case runs in a child process of its own (a death test), which ThreadSanitizer's report makes
// end with a failure status; the suite itself stays clean.

#include "ThreadSanitizerVerdict.h"

#include <gtest/gtest.h>
#include <pplx/pplxtasks.h>

#include <atomic>
#include <ostream>
#include <string>

namespace Ondara::LibRestServer {
namespace {

using TestSupport::spinUntilSet;

enum class TaskKind {
  /// The body of a task of its own.
  Task,
  /// A continuation of a task that has nothing to do.
  Continuation,
};

struct TaskRaceCase {
  const char* name;
  TaskKind kind;
  /// The main thread waits for the task's end before its own write; otherwise only a relaxed flag
  /// tells it that the task has written.
  bool waitsForTheTask;
  bool raceReported;
};

std::ostream& operator<<(std::ostream& out, const TaskRaceCase& race) { return out << race.name; }

/// A task writes an int, then the main thread writes it. The task waits until the main thread has
/// written when the main thread does not wait for it, so that its thread is busy with this task
/// until then.
void writeInATaskThenInTheMainThread(TaskKind kind, bool waitsForTheTask) {
  // Each on memory of its own: ThreadSanitizer keeps the last few accesses per eight bytes, and the
  // spinning reads of a flag beside the int would push the task's write out before the main thread's
  // write could meet it.
  alignas(64) int value = 0;
  alignas(64) std::atomic<bool> written{false};
  alignas(64) std::atomic<bool> overwritten{false};
  const auto body = [&] {
    value = 1;
    written.store(true, std::memory_order_relaxed);
    if (!waitsForTheTask) spinUntilSet(overwritten);
  };
  pplx::task<void> task = kind == TaskKind::Task ? pplx::create_task(body) : pplx::create_task([] {}).then(body);
  if (waitsForTheTask) {
    task.get();
  } else {
    spinUntilSet(written);
  }
  value = 2;
  overwritten.store(true, std::memory_order_relaxed);
  task.get();
}

class TaskBodyRaceDeathTest : public testing::TestWithParam<TaskRaceCase> {};

TEST_P(TaskBodyRaceDeathTest, ThreadSanitizerReportsOnlyAWriteThatWaitingForTheTaskDoesNotOrder) {
  if (!TestSupport::underThreadSanitizer) GTEST_SKIP() << "Only ThreadSanitizer reports these races";
  const TaskRaceCase race = GetParam();
  TestSupport::expectThreadSanitizerVerdict([&] { writeInATaskThenInTheMainThread(race.kind, race.waitsForTheTask); },
                                            race.raceReported, "writeInATaskThenInTheMainThread");
}

INSTANTIATE_TEST_SUITE_P(Writers, TaskBodyRaceDeathTest,
                         testing::Values(TaskRaceCase{"TaskBodyUnordered", TaskKind::Task, false, true},
                                         TaskRaceCase{"ContinuationUnordered", TaskKind::Continuation, false, true},
                                         TaskRaceCase{"TaskBodyWaitedFor", TaskKind::Task, true, false},
                                         TaskRaceCase{"ContinuationWaitedFor", TaskKind::Continuation, true, false}),
                         [](const testing::TestParamInfo<TaskRaceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Ondara::LibRestServer
