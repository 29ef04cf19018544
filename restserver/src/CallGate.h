#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace Ondara::LibRestServer {

/// Keeps the server alive under the work that runs after the request handler returned (body
/// continuations, blocking calls): such work enters the gate before it touches the server and
/// leaves it when done; closing the gate refuses new entries and waits for those inside. Shared
/// with the work, so a continuation that runs late still finds the gate and learns to stay out.
class CallGate {
 public:
  /// One stay inside the gate; leaves on destruction.
  class Pass {
   public:
    explicit Pass(CallGate* gate) : gate(gate) {}
    Pass(Pass&& other) noexcept : gate(other.gate) { other.gate = nullptr; }
    Pass& operator=(Pass&&) = delete;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass() {
      if (gate != nullptr) gate->leave();
    }
    explicit operator bool() const { return gate != nullptr; }

   private:
    CallGate* gate;
  };

  /// A pass that lets the caller in, or an empty one when the gate is closed.
  Pass enter();
  /// Refuses every later entry and waits until those inside have left. The work inside is bounded
  /// (facade calls, the tilt query's wait of a few seconds), so this wait ends. `beforeWaiting`,
  /// when given, is told how many are inside when there are any, before the wait and without the
  /// gate's lock. Closing again only waits again.
  void close(const std::function<void(std::size_t inside)>& beforeWaiting = {});

 private:
  void leave();

  std::mutex mutex;
  std::condition_variable emptied;
  std::size_t inside = 0;
  bool closed = false;
};

}  // namespace Ondara::LibRestServer
