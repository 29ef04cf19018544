#pragma once

#include "hal/SerialPort.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Ondara::TestSupport {

using FrameOutcome = tl::expected<std::vector<std::uint8_t>, std::wstring>;

/// Counts and keeps what a request's reply handler receives; the handler holds it shared, so it may
/// run after the test's own reference is gone.
class ReplyCollector : public std::enable_shared_from_this<ReplyCollector> {
 public:
  static std::shared_ptr<ReplyCollector> make() { return std::make_shared<ReplyCollector>(); }

  LibKelvoController::ReplyHandler handler();
  /// The first outcome, waiting for it at most the given time.
  std::optional<FrameOutcome> wait(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  std::size_t calls() const;

 private:
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<FrameOutcome> outcomes;
};

}  // namespace Ondara::TestSupport
