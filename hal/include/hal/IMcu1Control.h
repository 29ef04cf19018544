#pragma once

#include "config/AxisValues.h"
#include "config/BoardSettings.h"
#include "config/Mcu1Configuration.h"
#include "config/ScanPosition.h"
#include "config/ScanSettings.h"
#include "hal/AcquisitionSequence.h"
#include "hal/HeatfoilCheckError.h"
#include "hal/InclinometerData.h"
#include "hal/LedMeasurements.h"
#include "hal/LifetimeTotals.h"
#include "hal/Mcu1Report.h"
#include "hal/Mcu1State.h"

#include <boost/core/noncopyable.hpp>
#include <boost/signals2/signal.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <string>

namespace Ondara::LibKelvoController {

/// The MCU1 board: four axes, light engine, inclinometer, lock solenoids, lifetime counters.
///
/// Every operation blocks its caller for the board exchanges it makes. `moveTo` and `scan` return
/// once the board's action has been started; its end arrives later through the signals, each
/// emitted on a thread the control starts for that action, never on the serial port's I/O thread
/// and without any lock held, so a slot may talk to the board again (start the next scan, repeat a
/// move). The keep-alive task emits its findings on its own thread.
///
/// Which report comes on which signal, and in which order:
/// - every asynchronous report comes twice on the same thread, first on `reported`, which says
///   whose it is, then on the signal that carries it as such (scanFinished, moveFinished or
///   errorOccurred): a receiver listens to one or the other;
/// - a scan action's end (success, the board's refusal with the light engine's last error, or a
///   lost reply with the abort the control sends then) comes on the action's own thread and names
///   the action that its `scan` call returned; each successful `scan` call ends in exactly one;
/// - a keep-alive failure and the board's error bits come on the keep-alive task's thread as
///   failures of the board (Mcu1Report::Source::board); they end no action;
/// - the board runs one action at a time: its reply to an action comes before its answer to an
///   abort sent after it, so when `abort` answers "Nothing to abort" the end of the last scan
///   action has been reported already or is the next scan end reported. An abort that stopped an
///   action is followed by that action's end (the board answers the aborted action with a
///   failure).
class IMcu1Control : private boost::noncopyable {
 public:
  /// A scan action has ended successfully.
  boost::signals2::signal<void()> scanFinished;
  /// An asynchronous failure, with its text.
  boost::signals2::signal<void(std::wstring)> errorOccurred;
  /// A positioning action has ended successfully.
  boost::signals2::signal<void()> moveFinished;
  /// Each report above, said whose it is; emitted just before it, on the same thread.
  boost::signals2::signal<void(const Mcu1Report&)> reported;

  virtual ~IMcu1Control() = default;

  /// Resets the board (a soft reset shuts it down first), restarts the keep-alive, runs the
  /// board's initialisation with the configuration, which is kept, and parks the axes.
  [[nodiscard]] virtual tl::expected<void, std::wstring> initialize(const Mcu1Configuration& configuration,
                                                                    bool hardReset) = 0;
  /// Writes the targets and starts a positioning move; its end comes through moveFinished or
  /// errorOccurred.
  [[nodiscard]] virtual tl::expected<void, std::wstring> moveTo(AxisValues<std::int32_t> target, bool variant) = 0;
  /// Programs the tile's sequence and starts the scan action; its end comes through scanFinished or
  /// errorOccurred (and `reported`, which names it by the value returned here).
  [[nodiscard]] virtual tl::expected<ScanActionId, std::wstring> scan(ScanPosition position,
                                                                      AcquisitionSequence&& sequence) = 0;
  /// The instrument serial number as decimal text.
  [[nodiscard]] virtual tl::expected<std::wstring, std::wstring> getSerialNumber() = 0;
  [[nodiscard]] virtual tl::expected<void, std::wstring> updateLifetimeValues() = 0;
  /// Updates, then reads the lifetime counters.
  [[nodiscard]] virtual tl::expected<LifetimeTotals, std::wstring> getLifetimeTotals() = 0;
  /// Brightness and current of the six LEDs.
  [[nodiscard]] virtual tl::expected<LedMeasurements, std::wstring> measureLeds() = 0;
  /// Roll and pitch, relative to the configured zero.
  [[nodiscard]] virtual tl::expected<InclinometerData, std::wstring> measureInclination() = 0;
  /// Asks the board to stop the action it is running.
  [[nodiscard]] virtual tl::expected<void, std::wstring> abort() = 0;
  /// Fails with the keep-alive task's last finding while the board is not well.
  [[nodiscard]] virtual tl::expected<void, std::wstring> checkAlive() = 0;
  virtual BoardSettings getBoardSettings() = 0;
  virtual ScanSettings getSettings() = 0;
  /// Locks the axes with their solenoids.
  [[nodiscard]] virtual tl::expected<void, std::wstring> lock() = 0;
  /// The board state of the last keep-alive reply (0 before the first).
  [[nodiscard]] virtual tl::expected<Mcu1State, std::wstring> getState() = 0;
  /// The light engine's heat-sink temperature in degrees Celsius.
  [[nodiscard]] virtual tl::expected<float, std::wstring> getHeatsinkTemperature() = 0;
  /// Succeeds when the heat-sink temperature is above 37.0 and below the configured maximum.
  [[nodiscard]] virtual tl::expected<void, HeatfoilCheckError> checkHeatfoilTemperature();
  /// The configured heat-foil limit (0 before an initialisation has stored a configuration).
  virtual float getMaximumHeatfoilTemperature() = 0;
};

/// Emits the control's signal that carries the report as such: errorOccurred with a failure's
/// text, otherwise moveFinished for a move's end and scanFinished for a scan's. Every
/// implementation calls it just after `reported`, on the same thread.
inline void emitCarryingSignal(IMcu1Control& control, const Mcu1Report& report) {
  if (report.failure) {
    control.errorOccurred(*report.failure);
  } else if (report.source == Mcu1Report::Source::moveAction) {
    control.moveFinished();
  } else {
    control.scanFinished();
  }
}

}  // namespace Ondara::LibKelvoController
