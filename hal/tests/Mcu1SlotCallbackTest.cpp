// Slots of the MCU1 control's signals that call back into the control: on the thread that emits,
// while the control is being deleted, or to re-initialise or shut down the board.

#include "Mcu1TestBench.h"
#include "OneWayGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>

namespace Ondara::LibKelvoController {
namespace {

using namespace std::chrono_literals;
using Sim::SimulatedMcu1Board;
using TestSupport::ascii;
using TestSupport::Mcu1TestBench;
using TestSupport::OneWayGate;
using Behaviour = SimulatedMcu1Board::ActionBehaviour;

constexpr std::uint8_t positioningAction = 0x24;

/// Opens its gate when the thread that set it ends, after everything its body did.
struct ThreadEnd {
  std::shared_ptr<OneWayGate> gate;
  ~ThreadEnd() {
    if (gate) gate->open();
  }
};
thread_local ThreadEnd threadEnd;

/// What a slot saw; the slot holds it, so it outlives a call that is still under way when the test ends.
struct SlotRecord {
  std::atomic<bool> fired{false};
  OneWayGate entered;
  OneWayGate deleting;
  OneWayGate returned;
  std::atomic<int> answered{0};
  std::promise<tl::expected<void, std::wstring>> result;
};

// The public control dropped its implementation before the implementation had joined the move's
// thread, so a slot still calling back into the control found nothing there and crashed.
TEST(Mcu1SlotCallbackTest, DeletingTheControlWhileASlotCallsBackIntoIt) {
  Mcu1TestBench bench;
  bench.initialise();
  bench.board->setActionBehaviour(positioningAction, Behaviour::lasting(10ms));
  auto record = std::make_shared<SlotRecord>();
  IMcu1Control* const control = bench.control.get();
  boost::signals2::scoped_connection connection = bench.control->moveFinished.connect([slot = record, control] {
    slot->entered.open();
    EXPECT_TRUE(slot->deleting.waitOpen());
    // The control is being deleted meanwhile on the test's thread; every call must still
    // find it whole (the board may refuse some of them once it is shutting down).
    for (int call = 0; call < 20; ++call) {
      (void)control->getState();
      (void)control->getSerialNumber();
      (void)control->checkAlive();
      ++slot->answered;
    }
    slot->returned.open();
  });
  ASSERT_TRUE(bench.control->moveTo({1000, 2000, 2000, 3}, false));
  ASSERT_TRUE(record->entered.waitOpen());
  record->deleting.open();
  bench.control.reset();  // joins the move's thread, so the slot has returned by now
  EXPECT_TRUE(record->returned.isOpen());
  EXPECT_EQ(record->answered.load(), 20);
}

// A slot of `reported` may delete the control: the report then goes no further (its carrying
// signal belonged to the deleted control), and its thread touches nothing of the control.
TEST(Mcu1SlotCallbackTest, ReportedSlotMayDeleteTheControl) {
  Mcu1TestBench bench;
  bench.initialise();
  auto ended = std::make_shared<OneWayGate>();
  boost::signals2::connection deleting = bench.control->reported.connect([&bench, ended](const Mcu1Report&) {
    threadEnd.gate = ended;
    bench.control.reset();
  });
  ASSERT_TRUE(bench.control->scan({0, 0, 0}, {100, {{ChannelVolpiIndex{0}, {100}}}}));
  ASSERT_TRUE(ended->waitOpen());
  EXPECT_EQ(bench.signals->events(TestSupport::SignalRecorder::Kind::reported).size(), 1u);
  EXPECT_TRUE(bench.signals->events().empty());
  EXPECT_TRUE(bench.logs.contains(L"~Mcu1Control"));
}

struct ReinitialisationCase {
  const char* name;
  bool hardReset;
};

// A slot of the keep-alive task's errorOccurred that re-initialised the board (a soft reset shuts
// it down first) made the keep-alive thread join itself, which ended the process.
TEST(Mcu1SlotCallbackTest, KeepAliveSlotMayReinitialiseTheBoard) {
  const ReinitialisationCase cases[] = {{"hard", true}, {"soft, shutting down first", false}};
  for (const ReinitialisationCase& c : cases) {
    SCOPED_TRACE(c.name);
    Mcu1TestBench bench;
    bench.initialise();
    auto record = std::make_shared<SlotRecord>();
    IMcu1Control* const control = bench.control.get();
    const auto configuration = TestSupport::simulatedMcu1Configuration();
    boost::signals2::scoped_connection connection =
        bench.control->errorOccurred.connect([slot = record, control, configuration, &c](const std::wstring&) {
          if (slot->fired.exchange(true)) return;
          slot->result.set_value(control->initialize(configuration, c.hardReset));
        });
    bench.board->setSystemErrors(0x0002);  // the next keep-alive reply reports system 11

    auto outcome = record->result.get_future();
    ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
    const auto initialised = outcome.get();
    EXPECT_TRUE(initialised) << ascii(initialised.error());

    // The keep-alive task goes on after the slot has returned.
    bench.board->setSystemErrors(0);
    bench.board->recorder().clear();
    EXPECT_TRUE(bench.waitForRequests(McuFunctionCode::keepAlive, 2));
    EXPECT_TRUE(bench.control->getSerialNumber());
  }
}

}  // namespace
}  // namespace Ondara::LibKelvoController
