#pragma once

#include "ActionEnding.h"
#include "AsyncEmitter.h"
#include "CallLog.h"
#include "ResultScript.h"

#include <hal/IMcu1Control.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace Ondara::TestSupport {

/// An MCU1 control for unit tests: every operation returns its scripted result (success or a
/// default value when none is scripted) and is recorded; an accepted move or scan ends as its
/// scripted ActionEnding says (by default: success, on a thread of the fake). The fake joins every
/// thread it started before it is gone.
class FakeMcu1Control : public LibKelvoController::IMcu1Control {
 public:
  using Result = tl::expected<void, std::wstring>;

  struct MoveCall {
    LibKelvoController::AxisValues<std::int32_t> target;
    bool variant = false;
  };
  struct ScanCall {
    LibKelvoController::ScanPosition position;
    LibKelvoController::AcquisitionSequence sequence;
  };
  struct InitializeCall {
    LibKelvoController::Mcu1Configuration configuration;
    bool hardReset = false;
  };

  /// The scripted results, one script per operation.
  struct Scripts {
    ResultScript<Result> initialize;
    ResultScript<Result> moveTo;
    ResultScript<Result> scan;
    ResultScript<tl::expected<std::wstring, std::wstring>> getSerialNumber{std::wstring(L"1234")};
    ResultScript<Result> updateLifetimeValues;
    ResultScript<tl::expected<LibKelvoController::LifetimeTotals, std::wstring>> getLifetimeTotals;
    ResultScript<tl::expected<LibKelvoController::LedMeasurements, std::wstring>> measureLeds;
    ResultScript<tl::expected<LibKelvoController::InclinometerData, std::wstring>> measureInclination;
    ResultScript<Result> abort;
    ResultScript<Result> checkAlive;
    ResultScript<Result> lock;
    ResultScript<tl::expected<LibKelvoController::Mcu1State, std::wstring>> getState{
        LibKelvoController::Mcu1State{LibKelvoController::Mcu1States::awaitCommand}};
    ResultScript<tl::expected<float, std::wstring>> getHeatsinkTemperature{40.0F};
    /// How accepted moves and scans end.
    ResultScript<ActionEnding> moveEnding;
    ResultScript<ActionEnding> scanEnding;
  };
  Scripts script;
  /// Every operation called, in call order, by its name ("moveTo", "expectImages", ...).
  CallLog calls;

  FakeMcu1Control();
  /// Joins the threads of every move and scan end before the signals go.
  ~FakeMcu1Control() override;

  Result initialize(const LibKelvoController::Mcu1Configuration& configuration, bool hardReset) override;
  Result moveTo(LibKelvoController::AxisValues<std::int32_t> target, bool variant) override;
  tl::expected<LibKelvoController::ScanActionId, std::wstring> scan(
      LibKelvoController::ScanPosition position, LibKelvoController::AcquisitionSequence&& sequence) override;
  tl::expected<std::wstring, std::wstring> getSerialNumber() override;
  Result updateLifetimeValues() override;
  tl::expected<LibKelvoController::LifetimeTotals, std::wstring> getLifetimeTotals() override;
  tl::expected<LibKelvoController::LedMeasurements, std::wstring> measureLeds() override;
  tl::expected<LibKelvoController::InclinometerData, std::wstring> measureInclination() override;
  Result abort() override;
  Result checkAlive() override;
  LibKelvoController::BoardSettings getBoardSettings() override;
  LibKelvoController::ScanSettings getSettings() override;
  Result lock() override;
  tl::expected<LibKelvoController::Mcu1State, std::wstring> getState() override;
  tl::expected<float, std::wstring> getHeatsinkTemperature() override;
  float getMaximumHeatfoilTemperature() override;

  /// The kept configuration that the getters read; a successful initialize replaces it too.
  void setConfiguration(const LibKelvoController::Mcu1Configuration& configuration);
  void setMaximumHeatfoilTemperature(float maximum);

  /// Emit a report on a thread of the fake, as the board control would (`reported`, then the signal
  /// that carries it), and return once its slots have run (at most 10 s); true when they have. For
  /// actions scripted to end never: a scan's end names the given action (0: the last one started).
  bool emitMoveFinished();
  bool emitScanFinished(LibKelvoController::ScanActionId action = 0);
  bool emitScanFailure(const std::wstring& text, LibKelvoController::ScanActionId action = 0);
  /// A failure of the board itself (the keep-alive's), which ends no action.
  bool emitError(const std::wstring& text);
  /// Waits at most the timeout until every end emitted on the fake's threads has been handled.
  bool waitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  std::vector<MoveCall> moveCalls() const;
  std::vector<ScanCall> scanCalls() const;
  std::vector<InitializeCall> initializeCalls() const;

 private:
  /// Ends an accepted action as scripted, with reports of the given source and action.
  void end(const ActionEnding& ending, LibKelvoController::Mcu1Report::Source source,
           LibKelvoController::ScanActionId action);
  /// Emits the report, then the signal that carries it as such.
  void emitReport(const LibKelvoController::Mcu1Report& report);
  /// The action named, or the last one started for 0.
  LibKelvoController::ScanActionId actionOrLast(LibKelvoController::ScanActionId action) const;

  mutable std::mutex mutex;
  std::vector<MoveCall> moves;
  std::vector<ScanCall> scans;
  LibKelvoController::ScanActionId lastScanAction = 0;
  std::vector<InitializeCall> initializations;
  LibKelvoController::Mcu1Configuration configuration;
  float maximumHeatfoilTemperature = 45.0F;
  // Last: its threads are joined before the records they use go.
  AsyncEmitter emitter;
};

}  // namespace Ondara::TestSupport
