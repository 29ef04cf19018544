#include "ActionThreads.h"

#include <thread>
#include <utility>

namespace Ondara::LibKelvoController::Impl {

ActionThreads::~ActionThreads() { stopAll(); }

std::optional<std::uint64_t> ActionThreads::start(ActionKind kind, Body body) {
  std::list<Entry> finished;
  std::optional<std::uint64_t> generation;
  {
    std::lock_guard<std::mutex> guard(mutex);
    finished = takeFinishedLocked();
    if (!closed) {
      const std::uint64_t next = lastGeneration + 1;
      auto done = std::make_shared<bool>(false);
      // The flag is written under this object's lock, so isRunning reads it without a race.
      LibUtils::OwnedThread thread([this, done, next, body = std::move(body)](const LibUtils::StopToken& token) {
        body(token, next);
        std::lock_guard<std::mutex> guard(mutex);
        *done = true;
      });
      entries.push_back(Entry{kind, next, false, std::move(done), std::move(thread)});
      lastGeneration = next;
      currentGeneration[static_cast<std::size_t>(kind)] = next;
      generation = next;
    }
  }
  // Joined outside the lock: their bodies have returned, only the thread's end is left.
  finished.clear();
  return generation;
}

std::uint64_t ActionThreads::current(ActionKind kind) const {
  std::lock_guard<std::mutex> guard(mutex);
  return currentGeneration[static_cast<std::size_t>(kind)];
}

std::uint64_t ActionThreads::newest() const {
  std::lock_guard<std::mutex> guard(mutex);
  return lastGeneration;
}

bool ActionThreads::isRunning(ActionKind kind) const {
  std::lock_guard<std::mutex> guard(mutex);
  for (const auto& entry : entries) {
    if (entry.kind == kind && !entry.done && !*entry.finished && !entry.thread.isCurrentThread()) return true;
  }
  return false;
}

void ActionThreads::markDone(std::uint64_t generation) {
  std::lock_guard<std::mutex> guard(mutex);
  for (auto& entry : entries) {
    if (entry.generation == generation) entry.done = true;
  }
}

void ActionThreads::requestStop(ActionKind kind) {
  std::lock_guard<std::mutex> guard(mutex);
  for (auto& entry : entries) {
    if (entry.kind == kind) entry.thread.requestStop();
  }
}

void ActionThreads::close() {
  std::lock_guard<std::mutex> guard(mutex);
  closed = true;
  for (auto& entry : entries) entry.thread.requestStop();
}

void ActionThreads::stopAll() {
  close();
  std::list<Entry> all;
  {
    std::lock_guard<std::mutex> guard(mutex);
    all.swap(entries);
  }
  // A thread's body may still post events whose transitions ask start() for a thread: they get none.
  all.clear();
}

std::list<ActionThreads::Entry> ActionThreads::takeFinishedLocked() {
  std::list<Entry> finished;
  for (auto it = entries.begin(); it != entries.end();) {
    auto next = std::next(it);
    if (*it->finished) finished.splice(finished.end(), entries, it);
    it = next;
  }
  return finished;
}

}  // namespace Ondara::LibKelvoController::Impl
