#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace Ondara::LibKelvoController::Impl {

/// Lets an object's slots in while the object is ready for them, and lets its destructor wait
/// until the slots already running have left. A disconnect alone is not enough: a signal may have
/// picked a slot up just before the disconnect and still call it afterwards. The gate is shared by
/// the slots (they hold it by shared pointer), so a late slot finds it closed and leaves the object
/// alone.
class SlotGate {
 public:
  /// One slot call inside the gate; false when the gate was not open.
  class Pass {
   public:
    explicit Pass(SlotGate& gate);
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    explicit operator bool() const { return entered; }

   private:
    SlotGate& gate;
    bool entered;
  };

  /// Opens the gate; until then slots are turned away (the object is still being built).
  void open();
  /// Turns every later slot away and waits until the slots inside have left, except those of the
  /// calling thread (a slot that destroys the object).
  void close();

 private:
  bool enter();
  void leave();

  std::mutex mutex;
  std::condition_variable left;
  bool isOpen = false;
  std::vector<std::thread::id> inside;
};

}  // namespace Ondara::LibKelvoController::Impl
