#include "libutils/OwnedThreads.h"

#include <utility>

namespace Ondara::LibUtils {

OwnedThreads::~OwnedThreads() { stopAll(); }

std::optional<OwnedThreads::Id> OwnedThreads::start(Body body) {
  std::list<Entry> finished;
  std::optional<Id> started;
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (closed) return std::nullopt;
    for (auto entry = threads.begin(); entry != threads.end();) {
      const auto next = std::next(entry);
      if (entry->thread.finished()) finished.splice(finished.end(), threads, entry);
      entry = next;
    }
    threads.push_back(Entry{lastId + 1, OwnedThread(std::move(body))});
    started = ++lastId;
  }
  // The finished threads are joined here, outside the lock, when `finished` goes.
  return started;
}

bool OwnedThreads::finished(Id id) const {
  std::lock_guard<std::mutex> guard(mutex);
  for (const Entry& entry : threads) {
    if (entry.id == id) return entry.thread.finished();
  }
  return true;
}

bool OwnedThreads::isRunning(Id id) const {
  std::lock_guard<std::mutex> guard(mutex);
  for (const Entry& entry : threads) {
    if (entry.id == id) return !entry.thread.finished() && !entry.thread.isCurrentThread();
  }
  return false;
}

void OwnedThreads::requestStop(Id id) {
  std::lock_guard<std::mutex> guard(mutex);
  for (Entry& entry : threads) {
    if (entry.id == id) entry.thread.requestStop();
  }
}

void OwnedThreads::stop(Id id) {
  std::list<Entry> stopped;
  {
    std::lock_guard<std::mutex> guard(mutex);
    for (auto entry = threads.begin(); entry != threads.end(); ++entry) {
      if (entry->id != id) continue;
      entry->thread.requestStop();
      if (!entry->thread.isCurrentThread()) stopped.splice(stopped.end(), threads, entry);
      break;
    }
  }
  // Joined here, outside the lock, when `stopped` goes.
}

void OwnedThreads::close() {
  std::lock_guard<std::mutex> guard(mutex);
  closed = true;
  for (Entry& entry : threads) entry.thread.requestStop();
}

void OwnedThreads::stopAll() {
  std::list<Entry> all;
  {
    std::lock_guard<std::mutex> guard(mutex);
    closed = true;
    all.swap(threads);
  }
  for (Entry& entry : all) entry.thread.requestStop();
  // Joined outside the lock: a body that calls into the group (or posts work that does) while it
  // ends finds it closed instead of waiting for this caller.
  for (Entry& entry : all) entry.thread.join();
}

}  // namespace Ondara::LibUtils
