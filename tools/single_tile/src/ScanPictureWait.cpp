/*
 * Hands a scan's result from the thread that reports it to a thread blocked in waitForPictures.
 * Each callback stores its result under the shared mutex, raises done and wakes the waiter. The
 * waiter lowers done again, so each result ends exactly one wait, and a second report that arrives
 * before that wait replaces the first.
 */
#include "single_tile/ScanPictureWait.h"

#include <libutils/Log.h>

namespace Ondara::Pondrel {

namespace Log = LibUtils::Log;

void ScanPictureWait::onScanImages(LibKelvoController::ImageStack received) {
  Log::log(L"scan succeded", Log::info, Log::general);
  Log::log(L"Received " + std::to_wstring(received.size()) + L" images", Log::info, Log::general);
  {
    std::lock_guard<std::mutex> guard(mutex);
    stack = std::move(received);
    error.reset();
    done = true;
  }
  arrived.notify_one();
}

void ScanPictureWait::onScanError(std::wstring message) {
  Log::log(L"Error on the Scan!: " + message, Log::error, Log::general);
  {
    std::lock_guard<std::mutex> guard(mutex);
    error = std::move(message);
    done = true;
  }
  arrived.notify_one();
}

tl::expected<LibKelvoController::ImageStack, std::wstring> ScanPictureWait::waitForPictures(
    std::chrono::nanoseconds limit) {
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate also catches a result that was stored before the wait began, so it is not
  // missed.
  if (!arrived.wait_for(lock, limit, [this] { return done; })) {
    const std::wstring text = L"No pictures arrived from the scan in time";
    Log::log(text, Log::error, Log::general);
    return tl::make_unexpected(text);
  }
  done = false;
  if (error) {
    auto text = std::move(*error);
    error.reset();
    return tl::make_unexpected(std::move(text));
  }
  return std::move(stack);
}

}  // namespace Ondara::Pondrel
