/*
 * Tests that SafeKelvoController runs the facade's locked calls one at a time, and that
 * measureTilt and error() pass while another call is in progress. Each test scripts a
 * FakeKelvoController and wraps it in the decorator. Latches hold chosen calls inside the fake so
 * that other calls can be tried meanwhile. Futures waited on with a deadline turn a blocked call
 * into a failed expectation instead of a hung test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ExpectedText.h"
#include "FakeKelvoController.h"
#include "restserver/SafeKelvoController.h"

namespace Ondara::LibRestServer {
namespace {

using namespace TestSupport;

// Generous: only a deadlock reaches it.
constexpr auto deadline = std::chrono::seconds(20);

/// One call through the decorator, run on a thread of its own so that a test can wait for it with
/// a deadline instead of hanging when it blocks.
template <typename Call>
std::future<void> runAsync(Call call) {
  // std::launch::async forces a new thread instead of deferred execution on get(), so wait_for can
  // time out while the call is blocked.
  return std::async(std::launch::async, std::move(call));
}

/// A gate a fake's call waits at until the test opens it, reporting when a call arrived there.
class Latch {
 public:
  // Usable once: a second arrival calls set_value again on the same promise, which throws
  // std::future_error. A latch that is never opened lets the call go after the deadline.
  void arriveAndWait() {
    arrivedPromise.set_value();
    opened.wait_for(deadline);
  }
  // False after the deadline, so a call that never reaches the fake fails the ASSERT instead of
  // hanging.
  bool waitArrived() { return arrived.wait_for(deadline) == std::future_status::ready; }
  void open() { openPromise.set_value(); }

 private:
  std::promise<void> arrivedPromise;
  std::future<void> arrived = arrivedPromise.get_future();
  std::promise<void> openPromise;
  // Shared, so that waiting on it does not consume the state the way a plain future's get() would.
  std::shared_future<void> opened = openPromise.get_future().share();
};

// Picks one of ten locked calls from `which` modulo 10. Callers pass t + i, so thread 3 begins
// with setLayout while thread 0 begins with startInitialization, and different operations meet
// inside the decorator.
void callLocked(SafeKelvoController& safe, int which) {
  switch (which % 10) {
    case 0: (void)safe.startInitialization(); break;
    case 1: (void)safe.startScan({}); break;
    case 2: (void)safe.getState(); break;
    case 3: (void)safe.setLayout({}); break;
    case 4: (void)safe.getSerialNumber(); break;
    case 5: (void)safe.openTray(); break;
    case 6: (void)safe.closeTray(); break;
    case 7: (void)safe.getLeds(); break;
    case 8: (void)safe.getImages(L"A1"); break;
    default: (void)safe.getChipIds(); break;
  }
}

// 8 threads making 300 calls each must enter the fake 2400 times, with no call ever inside while
// another is.
TEST(SafeKelvoController, LockedCallsNeverOverlapInTheFacade) {
  FakeKelvoController fake;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> entered{0};
  fake.script([&](FakeScript& s) {
    s.onCall = [&](const std::string&) {
      // fetch_add returns the count from before the increment, so a nonzero value means another
      // call was already inside.
      if (inside.fetch_add(1) != 0) ++overlaps;
      ++entered;
      // Yielding keeps each call inside the fake longer, so an unlocked decorator would show
      // overlaps.
      for (int i = 0; i < 20; ++i) std::this_thread::yield();
      --inside;
    };
  });
  SafeKelvoController safe(fake);
  constexpr int threads = 8;
  constexpr int callsPerThread = 300;
  std::vector<std::thread> callers;
  for (int t = 0; t < threads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < callsPerThread; ++i) callLocked(safe, t + i);
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(entered.load(), threads * callsPerThread);
}

// measureTilt is held inside the fake at the latch, and calls that take the lock must still finish
// before the deadline.
TEST(SafeKelvoController, AWaitingTiltQueryDelaysNoLockedCall) {
  FakeKelvoController fake;
  Latch tilt;
  fake.script([&](FakeScript& s) {
    s.tiltResult = LibKelvoController::InclinometerData{0.5, 0.25};
    s.onCall = [&](const std::string& operation) {
      if (operation == "measureTilt") tilt.arriveAndWait();
    };
  });
  SafeKelvoController safe(fake);
  auto measuring = std::async(std::launch::async, [&] { return safe.measureTilt(); });
  ASSERT_TRUE(tilt.waitArrived());

  auto others = runAsync([&] {
    EXPECT_TRUE(safe.getState().has_value());
    EXPECT_FALSE(safe.getImages(L"A1").has_value());
    EXPECT_FALSE(safe.error().has_value());
  });
  EXPECT_EQ(others.wait_for(deadline), std::future_status::ready) << "a locked call waited for the tilt query";

  // Lets the tilt query go only after the other calls have been checked, so they ran while it was
  // held.
  tilt.open();
  const auto reading = measuring.get();
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(reading->roll, 0.5);
  EXPECT_EQ(reading->pitch, 0.25);
}

// error() is expected to answer while getSerialNumber is held inside, and to return the fake's
// scripted message.
TEST(SafeKelvoController, ErrorQueryPassesWhileALockedCallIsInside) {
  FakeKelvoController fake;
  Latch serial;
  fake.script([&](FakeScript& s) {
    s.errorResult = L"went offline";
    s.onCall = [&](const std::string& operation) {
      if (operation == "getSerialNumber") serial.arriveAndWait();
    };
  });
  SafeKelvoController safe(fake);
  auto locked = runAsync([&] { (void)safe.getSerialNumber(); });
  ASSERT_TRUE(serial.waitArrived());
  auto error = std::async(std::launch::async, [&] { return safe.error(); });
  ASSERT_EQ(error.wait_for(deadline), std::future_status::ready);
  EXPECT_EQ(error.get(), std::optional<std::wstring>(L"went offline"));
  serial.open();
  locked.get();
}

// A call that returns an error and a call that throws must both release the lock, so later calls
// from another thread finish.
TEST(SafeKelvoController, AnErrorOrAThrowLeavesTheLockFree) {
  FakeKelvoController fake;
  fake.script([](FakeScript& s) {
    s.serialNumberResult = tl::unexpected<std::wstring>(L"Instrument not initialized.");
    s.onCall = [](const std::string& operation) {
      if (operation == "openTray") throw std::runtime_error("board gone");
    };
  });
  SafeKelvoController safe(fake);
  EXPECT_EQ(errorOf(safe.getSerialNumber()), L"Instrument not initialized.");
  EXPECT_THROW((void)safe.openTray(), std::runtime_error);
  auto next = runAsync([&] {
    EXPECT_TRUE(safe.getState().has_value());
    EXPECT_TRUE(safe.closeTray().has_value());
  });
  EXPECT_EQ(next.wait_for(deadline), std::future_status::ready) << "the lock stayed taken";
}

// The fake records what reached it: one scan with chamber, focus and exposures as given, the
// layout's well count, and the chamber of the image request.
TEST(SafeKelvoController, ArgumentsAndResultsPassUnchanged) {
  FakeKelvoController fake;
  fake.script([](FakeScript& s) { s.initResult = tl::unexpected<std::wstring>(L"not in the required state"); });
  SafeKelvoController safe(fake);
  LibKelvoController::StartScanParameters parameters{L"C4", -20, {{LibKelvoController::ChannelIndex{1}, 7}}};
  EXPECT_TRUE(safe.startScan(parameters).has_value());
  LibKelvoController::RackLayout layout;
  layout.nofWellsX = 12;
  EXPECT_TRUE(safe.setLayout(layout).has_value());
  EXPECT_FALSE(safe.getImages(L"D2").has_value());
  EXPECT_EQ(safe.startInitialization().error(), L"not in the required state");
  ASSERT_EQ(fake.scans().size(), 1U);
  EXPECT_EQ(fake.scans()[0].chamber, L"C4");
  EXPECT_EQ(fake.scans()[0].focus, -20);
  EXPECT_EQ(fake.scans()[0].exposures, parameters.exposures);
  EXPECT_EQ(fake.layouts().at(0).nofWellsX, 12U);
  EXPECT_EQ(fake.imageRequests(), std::vector<std::wstring>{L"D2"});
}

}  // namespace
}  // namespace Ondara::LibRestServer
