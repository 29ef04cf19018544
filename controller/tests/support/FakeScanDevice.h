#pragma once

#include "AsyncEmitter.h"
#include "CallLog.h"
#include "Hold.h"
#include "ResultScript.h"

#include "controller/IVolpiControl.h"

#include <mutex>
#include <string>

namespace Ondara::TestSupport {

/// A scan device for the state machine's tests: scripted results for what the state machine calls
/// (moves, LED and tilt measurements, abort), default values for the rest. An accepted move ends
/// with moveFinished on a thread of the fake unless the test ends moves itself. The fake joins its
/// threads before it goes.
class FakeScanDevice : public LibKelvoController::IVolpiControl {
 public:
  using Result = tl::expected<void, std::wstring>;

  struct Scripts {
    ResultScript<Result> moveTo;
    ResultScript<tl::expected<LibKelvoController::InclinometerData, std::wstring>> measureInclination;
    ResultScript<tl::expected<LibKelvoController::LedMeasurements, std::wstring>> measureLeds;
    ResultScript<Result> abort;
  };
  Scripts script;
  CallLog calls;
  /// Holds measureInclination calls while engaged.
  Hold inclinationHold;

  ~FakeScanDevice() override;

  /// How accepted moves end: moveFinished on a thread of the fake (the default), inside moveTo on the
  /// caller's thread (a move faster than the call's return), or never (the test ends them).
  enum class MoveEnd { anotherThread, insideCall, never };
  void setMoveEnd(MoveEnd end);
  void setSettings(const LibKelvoController::ScanSettings& settings);
  bool emitMoveFinished();
  bool emitError(const std::wstring& text);

  Result initialize(const LibKelvoController::Mcu1Configuration& configuration, bool hardReset) override;
  Result moveTo(LibKelvoController::AxisValues<std::int32_t> position, bool variant) override;
  Result prepareScan(const LibKelvoController::AcquisitionSequence& sequence) override;
  Result startScan(LibKelvoController::ScanPosition position,
                   LibKelvoController::AcquisitionSequence sequence) override;
  tl::expected<std::wstring, std::wstring> getSerialNumber() override;
  tl::expected<ImageProcessing::Image, std::wstring> acquireImage() override;
  tl::expected<std::vector<ImageProcessing::Point>, std::wstring> getHotPixels() override;
  LibKelvoController::ScanSettings getSettings() override;
  tl::expected<LibKelvoController::LifetimeTotals, std::wstring> getLifetimeTotals() override;
  Result updateLifetimeValues() override;
  tl::expected<LibKelvoController::InclinometerData, std::wstring> measureInclination() override;
  tl::expected<LibKelvoController::LedMeasurements, std::wstring> measureLeds() override;
  Result abort() override;
  tl::expected<float, std::wstring> getHeatsinkTemperature() override;
  tl::expected<void, LibKelvoController::HeatfoilCheckError> checkHeatfoilTemperature() override;

 private:
  mutable std::mutex mutex;
  LibKelvoController::ScanSettings settings;
  MoveEnd moveEnd = MoveEnd::anotherThread;
  // Last: its threads are joined before the signals go.
  AsyncEmitter emitter;
};

}  // namespace Ondara::TestSupport
