#include "OneWayGate.h"
#include "libutils/OwnedThread.h"
#include "libutils/TrackedSlot.h"

#include <gtest/gtest.h>

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using Ondara::LibUtils::connectTracked;
using Ondara::LibUtils::OwnedThread;
using Ondara::LibUtils::StopToken;
using Ondara::TestSupport::OneWayGate;

namespace {

struct Recorded {
  std::vector<int> values;
};

}  // namespace

// The emitter's thread is inside the slot when the slot's owner is destroyed on another thread:
// the owner must stay until the slot has written into it (AddressSanitizer reports the write
// otherwise).
TEST(TrackedSlotTest, OwnerDestroyedWhileItsSlotRunsOutlivesTheSlot) {
  boost::signals2::signal<void(int)> emitter;
  OneWayGate inSlot;
  OneWayGate ownerGone;
  auto owner = std::make_shared<Recorded>();
  std::weak_ptr<Recorded> watch = owner;
  auto connection = connectTracked(emitter, owner, [raw = owner.get(), &inSlot, &ownerGone](int value) {
    inSlot.open();
    EXPECT_TRUE(ownerGone.waitOpen());
    raw->values.push_back(value);
  });

  OwnedThread emitting([&](const StopToken&) { emitter(7); });
  ASSERT_TRUE(inSlot.waitOpen());
  owner.reset();                  // what a test fixture's destructor does with a recorder declared after the emitter
  EXPECT_FALSE(watch.expired());  // the running slot holds it
  ownerGone.open();
  emitting.join();
  EXPECT_TRUE(watch.expired());
  // And the slot is gone with its owner: later emissions reach nothing.
  emitter(8);
  EXPECT_FALSE(connection.connected());
}
