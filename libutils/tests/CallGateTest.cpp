// The gate that keeps a slot or a call from outliving its object: passes in flight, closing from
// inside a pass, passes after the close.
#include "OneWayGate.h"
#include "libutils/CallGate.h"
#include "libutils/OwnedThread.h"

#include <gtest/gtest.h>

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

using Ondara::LibUtils::CallGate;
using Ondara::LibUtils::OwnedThread;
using Ondara::LibUtils::StopToken;
using Ondara::TestSupport::OneWayGate;

namespace {

/// An object that guards its state with a gate and closes it when it goes, reporting the passes
/// it waits for.
struct Guarded {
  explicit Guarded(OneWayGate& waiting) : waiting(waiting) {}
  ~Guarded() {
    gate->close([this](std::size_t inside) {
      waitedFor = inside;
      waiting.open();
    });
  }
  OneWayGate& waiting;
  std::size_t waitedFor = 0;
  std::shared_ptr<CallGate> gate = std::make_shared<CallGate>();
  std::vector<int> values;
};

}  // namespace

// The emitter's thread is inside the slot when the slot's object is destroyed on another thread:
// the destruction waits until the slot has written into the object (AddressSanitizer reports
// the write otherwise), and later emissions do not reach the slot.
TEST(CallGateTest, ClosingWaitsForThePassesInFlight) {
  boost::signals2::signal<void(int)> emitter;
  OneWayGate inSlot;
  OneWayGate goOn;
  OneWayGate waiting;
  auto owner = std::make_unique<Guarded>(waiting);
  std::atomic<int> calls{0};
  const boost::signals2::scoped_connection connection =
      emitter.connect(CallGate::guarded(owner->gate, [object = owner.get(), &inSlot, &goOn, &calls](int value) {
        ++calls;
        inSlot.open();
        EXPECT_TRUE(goOn.waitOpen());
        object->values.push_back(value);
      }));

  OwnedThread emitting([&](const StopToken&) { emitter(7); });
  ASSERT_TRUE(inSlot.waitOpen());
  std::atomic<bool> destroyed{false};
  OwnedThread destroying([&](const StopToken&) {
    owner.reset();
    destroyed = true;
  });
  ASSERT_TRUE(waiting.waitOpen());
  EXPECT_FALSE(destroyed);  // held by the slot's pass
  goOn.open();
  destroying.join();
  emitting.join();
  EXPECT_TRUE(destroyed);
  emitter(8);
  EXPECT_EQ(calls.load(), 1);
}

// A slot that destroys its object from inside its own pass: the gate's close does not wait for
// the closing thread's own pass (it would wait for ever), but still for another thread's.
TEST(CallGateTest, ClosingFromInsideAPassWaitsOnlyForOtherThreads) {
  CallGate gate;
  OneWayGate otherInside;
  OneWayGate otherGoOn;
  std::atomic<bool> otherDone{false};
  OwnedThread other([&](const StopToken&) {
    const CallGate::Pass pass = gate.enter();
    EXPECT_TRUE(pass);
    otherInside.open();
    EXPECT_TRUE(otherGoOn.waitOpen());
    otherDone = true;  // the last thing before the pass leaves
  });
  ASSERT_TRUE(otherInside.waitOpen());

  const CallGate::Pass own = gate.enter();
  ASSERT_TRUE(own);
  const CallGate::Pass nested = gate.enter();  // a guarded slot calling a guarded operation
  ASSERT_TRUE(nested);
  std::size_t waitedFor = 0;
  gate.close([&](std::size_t inside) {
    waitedFor = inside;
    otherGoOn.open();
  });
  EXPECT_EQ(waitedFor, 1u);
  EXPECT_TRUE(otherDone);
  EXPECT_TRUE(gate.isClosed());
}

TEST(CallGateTest, APassAfterTheCloseIsRefused) {
  auto gate = std::make_shared<CallGate>();
  int calls = 0;
  const auto slot = CallGate::guarded(gate, [&calls] { ++calls; });
  slot();
  EXPECT_EQ(calls, 1);

  std::size_t waitedFor = 0;
  gate->close([&](std::size_t inside) { waitedFor = inside; });
  EXPECT_EQ(waitedFor, 0u);  // told only when there is something to wait for
  EXPECT_FALSE(gate->enter());
  slot();
  EXPECT_EQ(calls, 1);
  gate->close();  // closing again only waits again
  gate.reset();
  slot();  // the slot keeps the gate, so a call after its owner went finds it closed
  EXPECT_EQ(calls, 1);
}

// refuse() closes the door at once and leaves the waiting to close(): a call under way keeps its
// pass, a new one (even on the same thread) is turned away.
TEST(CallGateTest, RefusingTurnsNewPassesAwayWithoutWaiting) {
  CallGate gate;
  const CallGate::Pass underWay = gate.enter();
  gate.refuse();
  EXPECT_TRUE(gate.isClosed());
  EXPECT_TRUE(underWay);
  EXPECT_FALSE(gate.enter());
}
