#pragma once

#include "controller/IVolpiControl.h"

#include <libutils/CallGate.h>

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Ondara::TestSupport {

/// Records every signal of a scan device, in arrival order, with the thread it came on.
///
/// The slots go through the recorder's gate: the recorder's destructor waits for a slot running on
/// the device's thread, so the recorder may be destroyed before or after the device, in any
/// fixture order.
class VolpiSignalRecorder {
 public:
  enum class Kind { imagesAcquired, errorOccurred, moveFinished };
  struct Event {
    Kind kind;
    /// The error text of errorOccurred.
    std::wstring text;
    /// The pictures of imagesAcquired.
    LibKelvoController::ImageStack stack;
    std::thread::id thread;
  };

  explicit VolpiSignalRecorder(LibKelvoController::IVolpiControl& device);
  ~VolpiSignalRecorder();
  VolpiSignalRecorder(const VolpiSignalRecorder&) = delete;
  VolpiSignalRecorder& operator=(const VolpiSignalRecorder&) = delete;

  std::vector<Event> events() const;
  std::size_t count(Kind kind) const;
  /// Waits at most the timeout until count events have come; true when they have.
  bool waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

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

}  // namespace Ondara::TestSupport
