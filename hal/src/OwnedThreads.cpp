/*
 * Runs short jobs on threads it keeps in a list. start launches each job under the mutex and first
 * joins the threads whose finished flag is set. joinAll closes the list under the mutex and then
 * joins outside it; the destructor calls joinAll.
 */
#include "OwnedThreads.h"

#include <system_error>

namespace Ondara::LibKelvoController {

OwnedThreads::~OwnedThreads() { joinAll(); }

bool OwnedThreads::start(std::function<void()> job) {
  std::lock_guard<std::mutex> guard(mutex);
  if (closed) return false;
  // Threads whose job has returned are joined here, so the list holds only running jobs plus the
  // new one.
  joinFinishedLocked();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([job = std::move(job), finished] {
      job();
      finished->store(true);
    });
    threads.push_back(Entry{std::move(thread), std::move(finished)});
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void OwnedThreads::joinAll() {
  std::list<Entry> running;
  {
    std::lock_guard<std::mutex> guard(mutex);
    closed = true;
    // The joins happen outside the lock, so a job calling start meanwhile gets false instead of
    // blocking on the mutex.
    running.swap(threads);
  }
  for (Entry& entry : running) {
    // A job that ends up destroying the owner cannot wait for itself.
    if (entry.thread.get_id() == std::this_thread::get_id()) {
      entry.thread.detach();
    } else if (entry.thread.joinable()) {
      entry.thread.join();
    }
  }
}

void OwnedThreads::joinFinishedLocked() {
  for (auto entry = threads.begin(); entry != threads.end();) {
    if (entry->finished->load()) {
      entry->thread.join();
      entry = threads.erase(entry);
    } else {
      ++entry;
    }
  }
}

}  // namespace Ondara::LibKelvoController
