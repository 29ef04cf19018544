/*
 * Tests TaskPool, which runs a job of numbered parts on its worker threads and on the calling
 * thread. run(parts, fn) must call fn once for each index below parts, and threadCount counts the
 * caller. A failing part's exception reaches the caller only after the other parts have ended, and
 * jobs from concurrent callers stay apart. Each test records effects in atomics or sets and checks
 * them after run returns.
 */
#include <imageprocessing/TaskPool.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Ondara::ImageProcessing {
namespace {

TEST(TaskPool, RunsEveryPartOnceOnTheWorkersAndTheCaller) {
  for (const std::size_t workers : {0U, 1U, 3U}) {
    // Zero, one and three workers, each with 0, 1, 2 and 57 parts; zero parts must call nothing.
    TaskPool pool(workers);
    EXPECT_EQ(pool.threadCount(), workers + 1);
    for (const std::size_t parts : {0U, 1U, 2U, 57U}) {
      std::vector<std::atomic<int>> runs(parts);
      pool.run(parts, [&runs](std::size_t i) { runs[i].fetch_add(1); });
      for (std::size_t i = 0; i < parts; ++i) {
        EXPECT_EQ(runs[i].load(), 1) << workers << " workers, part " << i << " of " << parts;
      }
    }
  }
}

TEST(TaskPool, PoolWithoutWorkersRunsOnTheCaller) {
  TaskPool pool(0);
  // With no workers every part must run on the calling thread, so the set holds one id.
  const std::thread::id caller = std::this_thread::get_id();
  std::set<std::thread::id> seen;
  pool.run(5, [&seen](std::size_t) { seen.insert(std::this_thread::get_id()); });
  EXPECT_THAT(seen, ::testing::ElementsAre(caller));
}

TEST(TaskPool, FirstExceptionReachesTheCallerAfterTheOtherPartsEnd) {
  TaskPool pool(3);
  std::atomic<int> running{0};
  std::atomic<bool> overlapAfterReturn{false};
  EXPECT_THROW(pool.run(200,
                        [&](std::size_t i) {
                          running.fetch_add(1);
                          if (i == 7) {
                            // The counter is lowered before throwing, so it counts only parts
                            // still in progress; zero after run returns means run waited for every
                            // started part.
                            running.fetch_sub(1);
                            throw std::runtime_error("part failed");
                          }
                          running.fetch_sub(1);
                        }),
               std::runtime_error);
  overlapAfterReturn = running.load() != 0;
  EXPECT_FALSE(overlapAfterReturn.load()) << "a part still ran when run returned";
  // The pool takes the next job as usual.
  std::atomic<int> total{0};
  // A second job on the same pool must still run all ten parts.
  pool.run(10, [&total](std::size_t) { total.fetch_add(1); });
  EXPECT_EQ(total.load(), 10);
}

TEST(TaskPool, JobsOfSeveralCallersRunOneAfterTheOther) {
  TaskPool pool(2);
  std::atomic<int> inJob{0};
  std::atomic<bool> overlapped{false};
  const auto job = [&](std::size_t) {
    // Two callers' parts never mix: while a job runs, only its own parts count here.
    const int now = inJob.fetch_add(1) + 1;
    // Parts of one job can use at most threadCount threads, so a count above it can only come from
    // two callers' jobs running at once.
    if (now > static_cast<int>(pool.threadCount())) {
      overlapped = true;
    }
    inJob.fetch_sub(1);
  };
  std::thread other([&] {
    for (int i = 0; i < 20; ++i) {
      pool.run(16, job);
    }
  });
  for (int i = 0; i < 20; ++i) {
    pool.run(16, job);
  }
  other.join();
  EXPECT_FALSE(overlapped.load());
}

}  // namespace
}  // namespace Ondara::ImageProcessing
