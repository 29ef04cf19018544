/*
 * Runs one piece of work inline or on an owned thread, stores its result where wait reads it, and
 * turns any exception into error text.
 */
#include "OwnedTask.h"

#include <libutils/Text.h>

#include <exception>
#include <utility>

namespace Ondara::LibKelvoController {

// The result is shared with the thread's lambda, which writes it; wait reads it only after
// joining.
OwnedTask::OwnedTask(Work work, bool runInline) : result(std::make_shared<Result>()) {
  if (runInline) {
    *result = run(work, LibUtils::StopToken());
    return;
  }
  thread = LibUtils::OwnedThread(
      [work = std::move(work), result = result](const LibUtils::StopToken& token) { *result = run(work, token); });
}

OwnedTask::~OwnedTask() { thread.stop(); }

OwnedTask::Result OwnedTask::wait() {
  thread.join();
  return *result;
}

OwnedTask::Result OwnedTask::run(const Work& work, const LibUtils::StopToken& token) {
  try {
    return work(token);
  } catch (...) {
    return tl::make_unexpected(L"Tile processing failed: " +
                               LibUtils::exceptionText(std::current_exception(), L"unknown exception"));
  }
}

}  // namespace Ondara::LibKelvoController
