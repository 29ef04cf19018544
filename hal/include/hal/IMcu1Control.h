#pragma once

#include <boost/core/noncopyable.hpp>
#include <boost/signals2/signal.hpp>
#include <tl/expected.hpp>

#include <string>

namespace Ondara::LibKelvoController {

/// The MCU1 board: four axes, light engine, inclinometer, lock solenoids, lifetime counters.
/// Asynchronous outcomes arrive through the signals; see Mcu1Control for the threads they run on.
class IMcu1Control : private boost::noncopyable {
 public:
  /// A scan action has ended successfully.
  boost::signals2::signal<void()> scanFinished;
  /// An asynchronous failure, with its text.
  boost::signals2::signal<void(std::wstring)> errorOccurred;
  /// A positioning action has ended successfully.
  boost::signals2::signal<void()> moveFinished;

  virtual ~IMcu1Control() = default;

  /// Asks the board to stop the action it is running.
  virtual tl::expected<void, std::wstring> abort() = 0;
};

}  // namespace Ondara::LibKelvoController
