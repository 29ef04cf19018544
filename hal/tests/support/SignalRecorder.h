#pragma once

#include "hal/IMcu1Control.h"
#include "libutils/CallGate.h"

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Ondara::TestSupport {

/// Records every signal of an MCU1 control with the thread it came on.
///
/// The slots go through the recorder's gate: the recorder's destructor waits for a slot running on
/// the control's thread, so the recorder may be destroyed before or after the control, in any
/// fixture order.
class SignalRecorder {
 public:
  enum class Kind { scanFinished, moveFinished, errorOccurred };
  struct Event {
    Kind kind;
    std::wstring text;
    std::thread::id thread;
  };

  explicit SignalRecorder(LibKelvoController::IMcu1Control& control);
  ~SignalRecorder();
  SignalRecorder(const SignalRecorder&) = delete;
  SignalRecorder& operator=(const SignalRecorder&) = delete;

  std::vector<Event> events() const;
  std::vector<Event> events(Kind kind) const;
  /// Waits (bounded) until count events have come; true when they have.
  bool waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  struct Record {
    void add(Kind kind, std::wstring text);
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Event> events;
  };

  Record record;
  std::shared_ptr<LibUtils::CallGate> gate = std::make_shared<LibUtils::CallGate>();
  std::vector<boost::signals2::scoped_connection> connections;
};

}  // namespace Ondara::TestSupport
