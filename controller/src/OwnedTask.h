#pragma once

#include <libutils/OwnedThread.h>

#include <tl/expected.hpp>

#include <functional>
#include <memory>
#include <string>

namespace Ondara::LibKelvoController {

/// One piece of work on a thread of its own, whose owner collects its result. The work's
/// exceptions end up as its error text, so a fault inside a task ends the scan instead of the
/// process. Destroying the task requests its stop and joins it, so no task outlives what it uses.
class OwnedTask {
 public:
  using Result = tl::expected<void, std::wstring>;
  using Work = std::function<Result(const LibUtils::StopToken&)>;

  /// Starts the work on a new thread; with runInline the work runs to its end inside the
  /// constructor on the caller's thread instead (the single-threaded mode of the processing).
  OwnedTask(Work work, bool runInline);
  OwnedTask(const OwnedTask&) = delete;
  OwnedTask& operator=(const OwnedTask&) = delete;
  ~OwnedTask();

  /// Waits for the work to end and returns its result; later calls return the same result.
  [[nodiscard]] Result wait();

 private:
  static Result run(const Work& work, const LibUtils::StopToken& token);

  std::shared_ptr<Result> result;
  LibUtils::OwnedThread thread;
};

}  // namespace Ondara::LibKelvoController
