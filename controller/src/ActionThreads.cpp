#include "ActionThreads.h"

#include <utility>

namespace Ondara::LibKelvoController::Impl {

ActionThreads::~ActionThreads() { stopAll(); }

std::optional<std::uint64_t> ActionThreads::start(ActionKind kind, Body body) {
  // The lock is held while the thread starts, so the new action is the current one of its kind
  // before its body can ask. The group joins only threads whose bodies have returned meanwhile,
  // and a returned body touches nothing of this object.
  std::lock_guard<std::mutex> guard(mutex);
  const std::uint64_t next = lastGeneration + 1;
  const auto thread =
      threads.start([next, body = std::move(body)](const LibUtils::StopToken& token) { body(token, next); });
  if (!thread) return std::nullopt;
  // The actions whose threads have ended are of no more use to isRunning.
  actions.remove_if([this](const Action& action) { return threads.finished(action.thread); });
  actions.push_back(Action{kind, next, *thread});
  lastGeneration = next;
  currentGeneration[static_cast<std::size_t>(kind)] = next;
  return next;
}

std::uint64_t ActionThreads::current(ActionKind kind) const {
  std::lock_guard<std::mutex> guard(mutex);
  return currentGeneration[static_cast<std::size_t>(kind)];
}

bool ActionThreads::isRunning(ActionKind kind) const {
  std::lock_guard<std::mutex> guard(mutex);
  for (const Action& action : actions) {
    if (action.kind == kind && !action.done && threads.isRunning(action.thread)) return true;
  }
  return false;
}

void ActionThreads::markDone(std::uint64_t generation) {
  std::lock_guard<std::mutex> guard(mutex);
  for (Action& action : actions) {
    if (action.generation == generation) action.done = true;
  }
}

void ActionThreads::requestStop(ActionKind kind) {
  std::lock_guard<std::mutex> guard(mutex);
  for (const Action& action : actions) {
    if (action.kind == kind) threads.requestStop(action.thread);
  }
}

void ActionThreads::close() { threads.close(); }

// A thread's body may still post events whose transitions ask start() for a thread: they get none.
void ActionThreads::stopAll() { threads.stopAll(); }

}  // namespace Ondara::LibKelvoController::Impl
