#pragma once

#include "hal/IMcu1Control.h"
#include "libutils/CallGate.h"

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Ondara::TestSupport {

/// Records every signal of an MCU1 control with the thread it came on: the reports on `reported`
/// and the signals that carry them (scanFinished, moveFinished, errorOccurred).
///
/// The slots go through the recorder's gate: the recorder's destructor waits for a slot running on
/// the control's thread, so the recorder may be destroyed before or after the control, in any
/// fixture order.
class SignalRecorder {
 public:
  enum class Kind { scanFinished, moveFinished, errorOccurred, reported };
  struct Event {
    Kind kind;
    /// errorOccurred's text.
    std::wstring text;
    std::thread::id thread;
    /// `reported`'s report.
    LibKelvoController::Mcu1Report report;
  };

  explicit SignalRecorder(LibKelvoController::IMcu1Control& control);
  ~SignalRecorder();
  SignalRecorder(const SignalRecorder&) = delete;
  SignalRecorder& operator=(const SignalRecorder&) = delete;

  /// The carrying signals in the order they came, `reported` left out.
  std::vector<Event> events() const;
  /// The signals of one kind in the order they came.
  std::vector<Event> events(Kind kind) const;
  /// Every signal in the order it came, `reported` included.
  std::vector<Event> all() const;
  /// Waits (bounded) until count carrying signals have come; true when they have.
  bool waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  /// Waits (bounded) until the condition holds for every signal so far (`reported` included); true
  /// when it does.
  bool waitUntil(const std::function<bool(const std::vector<Event>&)>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  /// What breaks the rule that each carrying signal comes just after a `reported` on its own
  /// thread that says the same, one line each. A report whose signal is still to come counts as
  /// nothing.
  std::vector<std::string> unpaired() const;

 private:
  struct Record {
    void add(Event event);
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Event> events;
  };

  Record record;
  std::shared_ptr<LibUtils::CallGate> gate = std::make_shared<LibUtils::CallGate>();
  std::vector<boost::signals2::scoped_connection> connections;
};

/// Whether the carrying signal is the one that the report says.
bool carries(const SignalRecorder::Event& signal, const LibKelvoController::Mcu1Report& report);

}  // namespace Ondara::TestSupport
