#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Ondara::LibKelvoController {

/// Lets an object close the slots it connected to another object's signals before it goes.
///
/// Disconnecting a boost signal does not wait for a slot call that another thread has already
/// begun, so an object that the signal's owner outlives could be destroyed under a running slot.
/// The slots hold the gate (shared) and enter it; the owner's destructor closes it, which refuses
/// later entries and waits until the slots under way on other threads have left. A slot under way
/// on the closing thread itself (a receiver that destroys the object from within a signal) is not
/// waited for: it must touch nothing of the object once the destructor has returned.
class SlotGate {
 public:
  /// Held by a slot for as long as it uses its object; empty when the gate is closed.
  class Entry {
   public:
    Entry() = default;
    Entry(Entry&& other) noexcept;
    Entry& operator=(Entry&& other) = delete;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry();
    explicit operator bool() const { return gate != nullptr; }

   private:
    friend class SlotGate;
    explicit Entry(SlotGate* gate) : gate(gate) {}
    SlotGate* gate = nullptr;
  };

  [[nodiscard]] Entry enter();
  /// Refuses later entries and waits until no other thread is inside.
  void close();

 private:
  void leave();

  std::mutex mutex;
  std::condition_variable left;
  bool closed = false;
  std::vector<std::thread::id> inside;
};

}  // namespace Ondara::LibKelvoController
