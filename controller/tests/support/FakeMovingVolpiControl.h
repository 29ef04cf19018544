#pragma once

#include "ActionEnding.h"
#include "AsyncEmitter.h"
#include "CallLog.h"
#include "ResultScript.h"

#include "controller/IVolpiControl.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace Ondara::TestSupport {

/// A scan device for the tests of barcode scanning and the initialisation sequence, which move
/// the tray and initialise the boards through it: every operation returns its scripted result
/// (success or a default value when none is scripted) and is recorded; an accepted move ends as
/// its scripted ActionEnding says (by default: moveFinished on a thread of the fake). getSettings
/// gives the settings the test set. The fake joins every thread it started before it is gone.
class FakeMovingVolpiControl : public LibKelvoController::IVolpiControl {
 public:
  using Result = tl::expected<void, std::wstring>;

  struct MoveCall {
    LibKelvoController::AxisValues<std::int32_t> position;
    bool variant = false;
  };
  struct InitializeCall {
    LibKelvoController::Mcu1Configuration configuration;
    bool hardReset = false;
  };

  struct Scripts {
    ResultScript<Result> initialize;
    ResultScript<Result> moveTo;
    ResultScript<Result> prepareScan;
    ResultScript<Result> startScan;
    ResultScript<tl::expected<std::wstring, std::wstring>> getSerialNumber{std::wstring(L"1234")};
    ResultScript<tl::expected<ImageProcessing::Image, std::wstring>> acquireImage;
    ResultScript<tl::expected<std::vector<ImageProcessing::Point>, std::wstring>> getHotPixels;
    ResultScript<tl::expected<LibKelvoController::LifetimeTotals, std::wstring>> getLifetimeTotals;
    ResultScript<Result> updateLifetimeValues;
    ResultScript<tl::expected<LibKelvoController::InclinometerData, std::wstring>> measureInclination;
    ResultScript<tl::expected<LibKelvoController::LedMeasurements, std::wstring>> measureLeds;
    ResultScript<Result> abort;
    ResultScript<tl::expected<float, std::wstring>> getHeatsinkTemperature{40.0F};
    ResultScript<tl::expected<void, LibKelvoController::HeatfoilCheckError>> checkHeatfoilTemperature;
    /// How accepted moves end.
    ResultScript<ActionEnding> moveEnding;
  };
  Scripts script;
  /// Every operation called, in call order, by its name.
  CallLog calls;

  /// Joins the threads of every move end before the signals go.
  ~FakeMovingVolpiControl() override;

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

  /// What getSettings gives from now on.
  void setSettings(const LibKelvoController::ScanSettings& settings);

  /// Emit a signal on a thread of the fake, as the board's threads would, and return once its
  /// slots have run (at most 10 s); true when they have.
  bool emitMoveFinished();
  bool emitError(const std::wstring& text);
  /// Waits at most the timeout until every end emitted on the fake's threads has been handled.
  bool waitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  std::vector<MoveCall> moveCalls() const;
  std::vector<InitializeCall> initializeCalls() const;

 private:
  mutable std::mutex mutex;
  LibKelvoController::ScanSettings settings;
  std::vector<MoveCall> moves;
  std::vector<InitializeCall> initializations;
  // Last: its threads are joined before the records they use go.
  AsyncEmitter emitter;
};

}  // namespace Ondara::TestSupport
