#pragma once

#include "hal/IMcu2HardwareControl.h"
#include "libutils/CallGate.h"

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
/// The slots go through the recorder's gate: the recorder's destructor waits for a slot running on
/// the monitor thread, so the recorder may be destroyed before or after the driver, in any
/// fixture order.
class Mcu2SignalRecorder {
 public:
  explicit Mcu2SignalRecorder(LibKelvoController::IMcu2HardwareControl& control);
  ~Mcu2SignalRecorder();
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

  Record record;
  std::shared_ptr<LibUtils::CallGate> gate = std::make_shared<LibUtils::CallGate>();
  std::vector<boost::signals2::scoped_connection> connections;
};

}  // namespace Ondara::TestSupport
