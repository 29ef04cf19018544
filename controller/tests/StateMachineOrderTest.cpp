// The order in which events are processed, whatever thread posts them, and what happens to an
// event an action posts while its own row runs.
#include "LogCapture.h"
#include "StateMachineAccess.h"
#include "StateMachineBench.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace Ondara::LibKelvoController {
namespace {

using State = InstrumentState;
using TestSupport::StateMachineBench;

TEST(StateMachineOrderTest, EventsFromManyThreadsRunInPostOrder) {
  StateMachineBench bench;
  TestSupport::LogCapture log;
  auto& machine = Impl::StateMachineAccess::backEnd(bench.machine());
  // The first Error's row is held in its LED command, so every later post queues behind it.
  bench.mcu2.ledHold.engage();
  std::thread first([&] { machine.post(Impl::Events::Error{L"held"}); });
  ASSERT_TRUE(bench.mcu2.ledHold.waitForHeld());

  std::mutex postMutex;
  std::vector<std::wstring> postOrder;
  std::vector<std::thread> posters;
  for (int t = 0; t < 8; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::lock_guard<std::mutex> guard(postMutex);
        const std::wstring message = L"error " + std::to_wstring(t) + L"." + std::to_wstring(i);
        machine.post(Impl::Events::Error{message});
        postOrder.push_back(message);
      }
    });
  }
  for (auto& poster : posters) poster.join();
  bench.mcu2.ledHold.release();
  first.join();

  std::vector<std::wstring> processed;
  for (const auto& message : log.messagesStartingWith(L"Instrument is going offline: ")) {
    processed.push_back(message.substr(std::wstring(L"Instrument is going offline: ").size()));
  }
  ASSERT_EQ(processed.size(), postOrder.size() + 1);
  EXPECT_EQ(processed.front(), L"held");
  EXPECT_EQ(std::vector<std::wstring>(processed.begin() + 1, processed.end()), postOrder);
  EXPECT_EQ(*bench.machine().error(), postOrder.back());
}

// The initialisation's LED command fails inside the InitializationDone row: the Error that the
// failure reports runs right after that row, on the same thread, from the row's target state.
TEST(StateMachineOrderTest, ErrorPostedInsideARowRunsRightAfterItOnTheSameThread) {
  StateMachineBench bench;
  bench.mcu2.script.setLed.push(tl::make_unexpected(std::wstring(L"LED refused")));
  TestSupport::LogCapture log;
  ASSERT_TRUE(bench.machine().startInitialization());
  ASSERT_TRUE(bench.waitForState(State::Offline));
  ASSERT_TRUE(log.waitFor(L"Instrument is going offline: LED refused", std::chrono::seconds(10)));
  const auto leds = bench.mcu2.setLedCalls();
  ASSERT_EQ(leds.size(), 2u);
  EXPECT_EQ(leds[0].led, 1);
  EXPECT_EQ(leds[1].led, 0);
  const auto threads = bench.mcu2.ledThreads();
  EXPECT_EQ(threads[0], threads[1]);
  EXPECT_EQ(*bench.machine().error(), L"LED refused");
}

TEST(StateMachineOrderTest, ExceptionInARowIsLoggedAndTheMachineStaysInTheSourceState) {
  StateMachineBench bench;
  ASSERT_TRUE(bench.reachTrayOpening());
  bench.mcu2.throwOnLed(true);
  TestSupport::LogCapture log;
  auto& machine = Impl::StateMachineAccess::backEnd(bench.machine());
  EXPECT_EQ(machine.postAndWait(Impl::Events::TrayOpened{machine.currentGeneration(Impl::ActionKind::openTray)}),
            Impl::EventQueue::Outcome::dropped);
  EXPECT_EQ(bench.machine().getState(), State::TrayOpening);
  const auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& line) {
    return line.severity == LibUtils::Log::error &&
           line.message == L"State Machine : transition failed: LED command exploded";
  }));
  // Processing goes on with the next event.
  bench.mcu2.throwOnLed(false);
  EXPECT_EQ(machine.postAndWait(Impl::Events::Error{L"next"}), Impl::EventQueue::Outcome::handled);
  EXPECT_EQ(bench.machine().getState(), State::Offline);
}

}  // namespace
}  // namespace Ondara::LibKelvoController
