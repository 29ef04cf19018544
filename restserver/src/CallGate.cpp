#include "CallGate.h"

namespace Ondara::LibRestServer {

CallGate::Pass CallGate::enter() {
  const std::lock_guard<std::mutex> lock(mutex);
  if (closed) return Pass(nullptr);
  ++inside;
  return Pass(this);
}

void CallGate::close(const std::function<void(std::size_t inside)>& beforeWaiting) {
  std::size_t busy = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    closed = true;
    busy = inside;
  }
  if (busy > 0 && beforeWaiting) beforeWaiting(busy);
  std::unique_lock<std::mutex> lock(mutex);
  emptied.wait(lock, [this] { return inside == 0; });
}

void CallGate::leave() {
  // Notified under the lock: once close() sees the gate empty its owner may go at once.
  const std::lock_guard<std::mutex> lock(mutex);
  if (--inside == 0) emptied.notify_all();
}

}  // namespace Ondara::LibRestServer
