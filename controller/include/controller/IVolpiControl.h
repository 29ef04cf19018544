#pragma once

#include "controller/ImageStack.h"
#include "controller/ScanDeviceReport.h"

#include <config/AxisValues.h>
#include <config/Mcu1Configuration.h>
#include <config/ScanPosition.h>
#include <config/ScanSettings.h>
#include <hal/AcquisitionSequence.h>
#include <hal/HeatfoilCheckError.h>
#include <hal/InclinometerData.h>
#include <hal/LedMeasurements.h>
#include <hal/LifetimeTotals.h>
#include <imageprocessing/Image.h>
#include <imageprocessing/Point.h>

#include <boost/core/noncopyable.hpp>
#include <boost/signals2/signal.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Ondara::LibKelvoController {

/// The scan device: the MCU1 board (motion, light engine, flashes) paired with the camera. It is
/// the only part of the controller that talks to either.
///
/// Operations run on their caller's thread. A move or a tile's scan returns once the board has
/// started it; its end arrives later as exactly one signal, emitted on a thread of the board
/// control (or of the scan device), never with a lock held that a slot may need:
/// - moveTo ends in moveFinished or errorOccurred;
/// - startScan ends in imagesAcquired (the tile's pictures grouped per channel) or errorOccurred.
/// A failure of the board itself (its keep-alive, its error state) comes on errorOccurred too. Each
/// of these emissions is preceded, on the same thread, by one emission of `reported`, which says
/// whose it is: a receiver listens to one or the other. A tile's end names the action that its
/// startScan returned; a failure of the board ends no action.
/// Calling order for a scan: prepareScan once with the plan before the first tile, then startScan
/// per tile, the next only after the previous tile's signal.
class IVolpiControl : private boost::noncopyable {
 public:
  /// The pictures of one tile, one entry per channel of its capture plan in plan order. Handed to
  /// the slots by reference: a tile's pictures are tens of megabytes, and a signal that carries
  /// them by value copies them for every slot it calls (twice, through the slot's function
  /// wrapper). A slot that keeps the pictures copies or shares them itself.
  boost::signals2::signal<void(const ImageStack&)> imagesAcquired;
  /// A failure of the board or the camera that no operation could return.
  boost::signals2::signal<void(std::wstring)> errorOccurred;
  /// A move requested through moveTo has ended successfully.
  boost::signals2::signal<void()> moveFinished;
  /// Each report above, said whose it is; emitted just before it, on the same thread.
  boost::signals2::signal<void(const ScanDeviceReport&)> reported;

  virtual ~IVolpiControl() = default;

  /// Initialises MCU1 with the configuration, then the camera with the board's camera timings.
  [[nodiscard]] virtual tl::expected<void, std::wstring> initialize(const Mcu1Configuration& configuration,
                                                                    bool hardReset) = 0;
  /// Starts a move to the position; a failure reported by the board is answered by one repetition.
  [[nodiscard]] virtual tl::expected<void, std::wstring> moveTo(AxisValues<std::int32_t> position, bool variant) = 0;
  /// Sets the camera's exposure and flash output for the plan.
  [[nodiscard]] virtual tl::expected<void, std::wstring> prepareScan(const AcquisitionSequence& sequence) = 0;
  /// Arms the camera for the plan's pictures and starts MCU1's scan of one tile; the result names
  /// the tile's action, as its end will.
  [[nodiscard]] virtual tl::expected<ScanActionId, std::wstring> startScan(ScanPosition position,
                                                                           AcquisitionSequence sequence) = 0;
  [[nodiscard]] virtual tl::expected<std::wstring, std::wstring> getSerialNumber() = 0;
  /// One software-triggered picture.
  [[nodiscard]] virtual tl::expected<ImageProcessing::Image, std::wstring> acquireImage() = 0;
  [[nodiscard]] virtual tl::expected<std::vector<ImageProcessing::Point>, std::wstring> getHotPixels() = 0;
  virtual ScanSettings getSettings() = 0;
  [[nodiscard]] virtual tl::expected<LifetimeTotals, std::wstring> getLifetimeTotals() = 0;
  [[nodiscard]] virtual tl::expected<void, std::wstring> updateLifetimeValues() = 0;
  [[nodiscard]] virtual tl::expected<InclinometerData, std::wstring> measureInclination() = 0;
  [[nodiscard]] virtual tl::expected<LedMeasurements, std::wstring> measureLeds() = 0;
  [[nodiscard]] virtual tl::expected<void, std::wstring> abort() = 0;
  /// The light engine's heat-sink temperature in degrees Celsius.
  [[nodiscard]] virtual tl::expected<float, std::wstring> getHeatsinkTemperature() = 0;
  /// Succeeds when the heat foil is within its working band; kind notStable while it warms up.
  [[nodiscard]] virtual tl::expected<void, HeatfoilCheckError> checkHeatfoilTemperature() = 0;

 protected:
  /// Emits the report, then the signal that carries it as such: how every implementation reports.
  void emitReport(const ScanDeviceReport& report) {
    reported(report);
    if (report.failure) {
      errorOccurred(*report.failure);
    } else if (report.pictures) {
      imagesAcquired(*report.pictures);
    } else {
      moveFinished();
    }
  }
};

}  // namespace Ondara::LibKelvoController
