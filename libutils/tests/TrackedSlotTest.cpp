#include "libutils/OwnedThread.h"
#include "libutils/TrackedSlot.h"

#include <gtest/gtest.h>

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;
using Ondara::LibUtils::connectTracked;
using Ondara::LibUtils::OwnedThread;
using Ondara::LibUtils::StopToken;

namespace {

/// A one-way gate that one thread opens and another waits at (bounded).
class Gate {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> guard(mutex);
      opened = true;
    }
    changed.notify_all();
  }
  bool waitOpen() {
    std::unique_lock<std::mutex> guard(mutex);
    return changed.wait_for(guard, 10s, [this] { return opened; });
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool opened = false;
};

struct Recorded {
  std::vector<int> values;
};

}  // namespace

// The emitter's thread is inside the slot when the slot's owner is destroyed on another thread:
// the owner must stay until the slot has written into it (AddressSanitizer reports the write
// otherwise).
TEST(TrackedSlotTest, OwnerDestroyedWhileItsSlotRunsOutlivesTheSlot) {
  boost::signals2::signal<void(int)> emitter;
  Gate inSlot;
  Gate ownerGone;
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
