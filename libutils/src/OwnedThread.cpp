#include "libutils/OwnedThread.h"

namespace Ondara::LibUtils {

StopToken::StopToken() : state(std::make_shared<State>()) {}

StopToken::StopToken(std::shared_ptr<State> state) : state(std::move(state)) {}

bool StopToken::stopRequested() const {
  std::lock_guard<std::mutex> guard(state->mutex);
  return state->stop;
}

bool StopToken::sleepFor(std::chrono::steady_clock::duration duration) const {
  std::unique_lock<std::mutex> lock(state->mutex);
  return !state->changed.wait_for(lock, duration, [this] { return state->stop; });
}

bool StopToken::waitUntil(std::chrono::steady_clock::time_point deadline,
                          const std::function<bool()>& predicate) const {
  std::unique_lock<std::mutex> lock(state->mutex);
  state->changed.wait_until(lock, deadline, [&] { return state->stop || predicate(); });
  return predicate();
}

void StopToken::notify() const {
  { std::lock_guard<std::mutex> guard(state->mutex); }
  state->changed.notify_all();
}

void StopToken::requestStop() const {
  {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->stop = true;
  }
  state->changed.notify_all();
}

void StopToken::markFinished() const {
  {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->finished = true;
  }
  state->changed.notify_all();
}

bool StopToken::hasFinished() const {
  std::lock_guard<std::mutex> guard(state->mutex);
  return state->finished;
}

OwnedThread::OwnedThread(std::function<void(const StopToken&)> body)
    : thread([body = std::move(body), token = stopToken] {
        body(token);
        token.markFinished();
      }) {}

OwnedThread& OwnedThread::operator=(OwnedThread&& other) noexcept {
  if (this != &other) {
    stop();
    stopToken = std::move(other.stopToken);
    thread = std::move(other.thread);
    other.stopToken = StopToken(std::make_shared<StopToken::State>());
  }
  return *this;
}

OwnedThread::~OwnedThread() { stop(); }

void OwnedThread::requestStop() {
  if (stopToken.state) stopToken.requestStop();
}

void OwnedThread::join() {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    // Called from the body itself (a slot that stops or destroys its emitter): the thread cannot
    // wait for itself. The body holds its own copy of the token and ends once it returns.
    thread.detach();
    return;
  }
  thread.join();
}

void OwnedThread::stop() {
  requestStop();
  join();
}

bool OwnedThread::joinable() const { return thread.joinable(); }

bool OwnedThread::finished() const { return stopToken.state && stopToken.hasFinished(); }

bool OwnedThread::isCurrentThread() const { return thread.joinable() && thread.get_id() == std::this_thread::get_id(); }

StopToken OwnedThread::token() const { return stopToken; }

}  // namespace Ondara::LibUtils
