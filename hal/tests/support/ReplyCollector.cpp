/*
 * Collects the outcomes a serial-port reply handler is called with, under a mutex, and wakes
 * waiters on each one.
 */
#include "ReplyCollector.h"

namespace Ondara::TestSupport {

LibKelvoController::ReplyHandler ReplyCollector::handler() {
  // Capturing shared_from_this keeps the collector alive while the port holds the handler; the
  // collector must already be owned by a shared_ptr, as make ensures.
  return [self = shared_from_this()](FrameOutcome outcome) {
    {
      std::lock_guard<std::mutex> guard(self->mutex);
      self->outcomes.push_back(std::move(outcome));
    }
    self->changed.notify_all();
  };
}

std::optional<FrameOutcome> ReplyCollector::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(mutex);
  if (!changed.wait_for(guard, timeout, [this] { return !outcomes.empty(); })) return std::nullopt;
  // Only the first outcome is returned even when more have come; calls gives their number.
  return outcomes.front();
}

std::size_t ReplyCollector::calls() const {
  std::lock_guard<std::mutex> guard(mutex);
  return outcomes.size();
}

}  // namespace Ondara::TestSupport
