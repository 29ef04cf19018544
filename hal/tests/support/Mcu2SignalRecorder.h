#pragma once

#include "hal/IMcu2HardwareControl.h"

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Ondara::TestSupport {

/// Every emission of the five MCU2 signals, in order, as text ("eject", "hatch", "error <text>",
/// "voltage <n>", "housing <text>").
///
/// The record lives in a shared state that the connections track: a slot running on the monitor
/// thread while the recorder goes keeps the state until it returns, so the recorder may be
/// destroyed before or after the driver, in any fixture order.
class Mcu2SignalRecorder {
 public:
  explicit Mcu2SignalRecorder(LibKelvoController::IMcu2HardwareControl& control);
  Mcu2SignalRecorder(const Mcu2SignalRecorder&) = delete;
  Mcu2SignalRecorder& operator=(const Mcu2SignalRecorder&) = delete;

  std::vector<std::wstring> emitted() const;
  void clear();
  /// Waits (bounded) until the emissions so far satisfy the condition; true when they do.
  bool waitUntil(const std::function<bool(const std::vector<std::wstring>&)>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  struct Record {
    void add(std::wstring text);
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::wstring> emissions;
  };

  std::shared_ptr<Record> record = std::make_shared<Record>();
  std::vector<boost::signals2::scoped_connection> connections;
};

}  // namespace Ondara::TestSupport
