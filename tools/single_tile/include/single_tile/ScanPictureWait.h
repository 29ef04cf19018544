#pragma once

#include <controller/ImageStack.h>

#include <tl/expected.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace Ondara::Pondrel {

/// What the main thread and the scan device's signalling thread share while the tool waits for a
/// scan: the done flag with the last stack received, or the error the scan device reported.
///
/// The slots take the mutex only to store and never wait, and the main thread holds it only while
/// it waits: a stack that arrives while main saves the previous one is kept for its next wait, and
/// nothing blocks the scan device's thread while main tears the object graph down.
class ScanPictureWait {
 public:
  /// Slot for the scan device's imagesAcquired: logs the arrival, stores the stack, ends the wait.
  void onScanImages(LibKelvoController::ImageStack stack);
  /// Slot for the scan device's errorOccurred: logs the error and ends the wait with it, since the
  /// pictures the main thread waits for will not come.
  void onScanError(std::wstring message);

  /// Waits until a stack or an error has arrived, at most the limit, and clears the done flag for
  /// the next scan. The error is the scan device's text, or a time-out text, which is logged here.
  [[nodiscard]] tl::expected<LibKelvoController::ImageStack, std::wstring> waitForPictures(
      std::chrono::nanoseconds limit);

 private:
  std::mutex mutex;
  std::condition_variable arrived;
  bool done = false;
  LibKelvoController::ImageStack stack;
  std::optional<std::wstring> error;
};

}  // namespace Ondara::Pondrel
