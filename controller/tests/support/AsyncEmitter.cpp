/*
 * Runs each posted callable on its own OwnedThread and keeps every thread in a list with a shared
 * done flag. The flag is set under the mutex after the callable returns and is announced on the
 * condition variable. waitIdle waits on that flag. post reaps finished threads. joinAll keeps
 * swapping the list out until it stays empty. postAndWait layers a private completion flag over
 * post, and endAction picks succeed or fail and then the thread or the caller.
 */
#include "AsyncEmitter.h"

#include <algorithm>

namespace Ondara::TestSupport {

AsyncEmitter::~AsyncEmitter() { joinAll(); }

void AsyncEmitter::post(std::function<void()> emission) {
  // Threads whose emission has run are joined here, outside the lock, so a long test does not
  // pile up finished threads.
  std::list<Emission> done = takeFinished();
  done.clear();

  // The flag is shared so that the running thread can still set it however the list entry is moved
  // or reaped.
  auto flag = std::make_shared<bool>(false);
  std::lock_guard<std::mutex> guard(mutex);
  emissions.push_back(
      Emission{flag, LibUtils::OwnedThread([this, flag, emission = std::move(emission)](const LibUtils::StopToken&) {
                 emission();
                 {
                   std::lock_guard<std::mutex> inner(mutex);
                   *flag = true;
                 }
                 finished.notify_all();
               })});
}

bool AsyncEmitter::postAndWait(std::function<void()> emission, std::chrono::milliseconds timeout) {
  // The flag, condition variable and mutex are held by shared_ptr. If the wait times out, they
  // stay alive for the thread that is still running.
  auto ran = std::make_shared<bool>(false);
  auto ranChanged = std::make_shared<std::condition_variable>();
  auto ranLock = std::make_shared<std::mutex>();
  post([emission = std::move(emission), ran, ranChanged, ranLock] {
    emission();
    {
      std::lock_guard<std::mutex> guard(*ranLock);
      *ran = true;
    }
    ranChanged->notify_all();
  });
  std::unique_lock<std::mutex> lock(*ranLock);
  return ranChanged->wait_for(lock, timeout, [&] { return *ran; });
}

void AsyncEmitter::endAction(const ActionEnding& ending, std::function<void()> succeed,
                             std::function<void(const std::wstring&)> fail) {
  // For never, nothing is emitted; the test ends the action through the fake.
  if (ending.outcome == ActionEnding::Outcome::never) return;
  std::function<void()> emission = std::move(succeed);
  if (ending.outcome == ActionEnding::Outcome::fail) {
    emission = [fail = std::move(fail), text = ending.errorText] { fail(text); };
  }
  switch (ending.timing) {
    case ActionEnding::Timing::anotherThread: post(std::move(emission)); break;
    case ActionEnding::Timing::beforeReturn: postAndWait(std::move(emission)); break;
    case ActionEnding::Timing::callerThread: emission(); break;
  }
}

bool AsyncEmitter::waitIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex);
  // With no emissions in the list, all_of is true and the wait returns at once.
  return finished.wait_for(lock, timeout, [this] {
    return std::all_of(emissions.begin(), emissions.end(), [](const Emission& emission) { return *emission.done; });
  });
}

void AsyncEmitter::joinAll() {
  for (;;) {
    std::list<Emission> taken;
    {
      std::lock_guard<std::mutex> guard(mutex);
      if (emissions.empty()) return;
      taken.swap(emissions);
    }
    // Joined outside the lock: an emission still running may post (and so lock) before it ends.
    taken.clear();
  }
}

std::list<AsyncEmitter::Emission> AsyncEmitter::takeFinished() {
  std::list<Emission> done;
  std::lock_guard<std::mutex> guard(mutex);
  for (auto it = emissions.begin(); it != emissions.end();) {
    auto next = std::next(it);
    // Finished entries are spliced out under the lock, and post destroys them once the lock is
    // released.
    if (*it->done) done.splice(done.end(), emissions, it);
    it = next;
  }
  return done;
}

}  // namespace Ondara::TestSupport
