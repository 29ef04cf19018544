#include "libutils/OwnedThread.h"

#include <utility>

namespace Ondara::LibUtils {

OwnedThread::OwnedThread(std::function<void(const StopToken&)> body)
    : thread([body = std::move(body), token = stopSource.token()] {
        body(token);
        token.markFinished();
      }) {}

OwnedThread::OwnedThread(OwnedThread&& other) noexcept
    : stopSource(std::exchange(other.stopSource, StopSource())), thread(std::move(other.thread)) {}

OwnedThread& OwnedThread::operator=(OwnedThread&& other) noexcept {
  if (this != &other) {
    release();
    stopSource = std::exchange(other.stopSource, StopSource());
    thread = std::move(other.thread);
  }
  return *this;
}

OwnedThread::~OwnedThread() { release(); }

void OwnedThread::release() {
  requestStop();
  if (isCurrentThread()) {
    // The owner goes from inside the body (a slot that destroys or replaces its emitter): the
    // thread cannot wait for itself, and the handle goes now. The body holds its own copy of the
    // token and the thread ends after it.
    thread.detach();
    return;
  }
  join();
}

void OwnedThread::requestStop() { stopSource.requestStop(); }

void OwnedThread::join() {
  // From the body itself: nothing to wait for here, and the thread stays joinable for its owner.
  if (!thread.joinable() || isCurrentThread()) return;
  thread.join();
}

void OwnedThread::stop() {
  requestStop();
  join();
}

bool OwnedThread::joinable() const { return thread.joinable(); }

bool OwnedThread::finished() const { return stopSource.token().hasFinished(); }

bool OwnedThread::isCurrentThread() const { return thread.joinable() && thread.get_id() == std::this_thread::get_id(); }

StopToken OwnedThread::token() const { return stopSource.token(); }

}  // namespace Ondara::LibUtils
