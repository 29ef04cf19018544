#pragma once

#include "ActionEnding.h"
#include "AsyncEmitter.h"
#include "CallLog.h"
#include "Hold.h"
#include "ResultScript.h"

#include <controller/IVolpiControl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Ondara::TestSupport {

/// The scan device of every test above it (workflow, state machine, barcode scanning,
/// initialisation sequence, the tools): every operation returns its scripted result (a default one
/// when none is scripted) and is recorded by name. An accepted move or tile scan ends as its
/// scripted ActionEnding says, by default with success on a thread of the fake; a tile scan's
/// success carries the stack that `pictures` makes for its plan (constant pictures of 32 x 24
/// pixels unless set). The fake releases its holds and joins its threads before it goes.
class FakeVolpiControl : public LibKelvoController::IVolpiControl {
 public:
  using Result = tl::expected<void, std::wstring>;

  struct InitializeCall {
    LibKelvoController::Mcu1Configuration configuration;
    bool hardReset = false;
  };
  struct MoveCall {
    LibKelvoController::AxisValues<std::int32_t> position;
    bool variant = false;
  };
  struct StartScanCall {
    LibKelvoController::ScanPosition position;
    LibKelvoController::AcquisitionSequence sequence;
  };

  struct Scripts {
    ResultScript<Result> initialize;
    ResultScript<Result> moveTo;
    ResultScript<Result> prepareScan;
    ResultScript<Result> startScan;
    /// How a taken tile scan's programming ends once startScanHold lets it go on: a failure leaves no
    /// action on the board, as when the board control fails to write the tile's sequence.
    ResultScript<Result> programScan;
    ResultScript<tl::expected<std::wstring, std::wstring>> getSerialNumber{std::wstring(L"1234")};
    ResultScript<tl::expected<ImageProcessing::Image, std::wstring>> acquireImage{
        ImageProcessing::Image(ImageProcessing::Size{32, 24}, 0.01)};
    ResultScript<tl::expected<std::vector<ImageProcessing::Point>, std::wstring>> getHotPixels;
    ResultScript<tl::expected<LibKelvoController::LifetimeTotals, std::wstring>> getLifetimeTotals;
    ResultScript<Result> updateLifetimeValues;
    ResultScript<tl::expected<LibKelvoController::InclinometerData, std::wstring>> measureInclination;
    ResultScript<tl::expected<LibKelvoController::LedMeasurements, std::wstring>> measureLeds;
    ResultScript<Result> abort;
    ResultScript<tl::expected<float, std::wstring>> getHeatsinkTemperature{40.0F};
    ResultScript<tl::expected<void, LibKelvoController::HeatfoilCheckError>> checkHeatfoilTemperature;
    /// How accepted moves and tile scans end.
    ResultScript<ActionEnding> moveEnding;
    ResultScript<ActionEnding> scanEnding;
  };
  Scripts script;
  /// Every operation called, in call order, by its name.
  CallLog calls;
  /// Holds measureInclination calls while engaged.
  Hold inclinationHold;
  /// Holds the tile scans that the board takes while engaged, as the board control holds its caller
  /// while it programs the tile's sequence: the tile's action starts (and its scripted ending with
  /// it) once the hold lets the call go on, and an abort meanwhile finds no action ("Nothing to
  /// abort"). A start that the script refuses is refused at once, as the board refuses a scan while
  /// another action runs before it programs anything.
  Hold startScanHold;
  /// Holds updateLifetimeValues calls while engaged (the scan's last step before its processing).
  Hold lifetimeHold;
  /// Runs once a taken tile scan has started its action, just before startScan returns, with the
  /// call's position among all startScan calls (from 0): a test holds a start's return there.
  std::function<void(std::size_t call)> beforeStartReturns;
  /// Makes the fake keep the board's rules about its one action at a time, as the tile loop's
  /// windows need them (off by default: most tests script what they need). A tile scan while another is
  /// programmed or a tile action runs is refused ("Another MCU1 action is still running"), an abort with no action
  /// running answers "Nothing to abort", and an abort that stops a tile action is followed by that
  /// action's failure on a thread of the fake (the board reports every action's end). The call log
  /// then also shows "tile action" when a tile's action starts, "programming failed" when its
  /// programming fails, "abort hit" when an abort stops a running action, "ended at abort" when the
  /// action ends by itself as the abort comes (actionEndsAtAbort), "aborted end" when the board reports
  /// the end of such an action and "aborted end reported" once the slots of that report have run, and "abort returned"
  /// when an abort returns.
  bool oneActionAtATime = false;
  /// The failure that follows an abort of a running tile action when oneActionAtATime is set.
  static constexpr const wchar_t* abortedActionFailure = L"Scan failed: aborted. Aborted by Mcu1Control.";
  /// The failure with which a tile action ends by itself as the abort comes (actionEndsAtAbort).
  static constexpr const wchar_t* ownActionFailure = L"Scan failed: Flash out of flash window, ";
  /// When the board reports the end of a tile action that an abort met (oneActionAtATime).
  enum class AbortedEnd {
    /// On a thread of the fake once the abort has stopped the action, not waited for.
    afterAbort,
    /// On a thread of the fake, and the abort returns once its slots have run.
    beforeAbortReturns,
    /// Kept until the test calls releaseAbortedEnd().
    held,
  };
  AbortedEnd abortedEnd = AbortedEnd::afterAbort;
  /// The running tile action ends by itself just as the abort comes (the two answers come back
  /// together): the abort answers "Nothing to abort", and the action's own failure is reported as
  /// abortedEnd says (oneActionAtATime).
  bool actionEndsAtAbort = false;
  /// Holds abort calls while engaged, once the board has taken them and before they return: the
  /// abort is being sent (oneActionAtATime).
  Hold abortHold;
  /// Reports the held end of an aborted action now; false when none is held.
  bool releaseAbortedEnd();
  /// Makes the pictures of one accepted tile scan.
  std::function<LibKelvoController::ImageStack(const StartScanCall&)> pictures;

  /// Settings whose tilt limits are 2 degrees.
  FakeVolpiControl();
  /// Releases the held calls and joins the threads of every emission before the signals go.
  ~FakeVolpiControl() override;

  /// What getSettings gives from now on.
  void setSettings(const LibKelvoController::ScanSettings& settings);

  std::vector<InitializeCall> initializeCalls() const;
  std::vector<MoveCall> moveCalls() const;
  std::vector<StartScanCall> startScans() const;
  /// The tile actions that started on the board, in order (oneActionAtATime).
  struct TileAction {
    LibKelvoController::ScanActionId id = 0;
    bool running = true;
    bool aborted = false;
  };
  std::vector<TileAction> tileActions() const;

  /// Emit a report on a thread of the fake, as the board's threads would (`reported`, then the
  /// signal that carries it), and return once its slots have run (at most 10 s); true when they
  /// have. A tile's end names the given action (0: the last one started).
  bool emitMoveFinished();
  bool emitImages(LibKelvoController::ImageStack stack, LibKelvoController::ScanActionId action = 0);
  bool emitTileFailure(const std::wstring& text, LibKelvoController::ScanActionId action = 0);
  /// A failure of the board itself (its keep-alive, its error state), which ends no action.
  bool emitError(const std::wstring& text);
  /// The last tile action started (0: none).
  LibKelvoController::ScanActionId lastAction() const;
  /// Waits at most the timeout until every emission on the fake's threads has been handled.
  bool waitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  /// Constant pictures of the given size for each capture of the plan.
  static LibKelvoController::ImageStack constantPictures(const LibKelvoController::AcquisitionSequence& plan,
                                                         ImageProcessing::Size size, double value);

  Result initialize(const LibKelvoController::Mcu1Configuration& configuration, bool hardReset) override;
  Result moveTo(LibKelvoController::AxisValues<std::int32_t> position, bool variant) override;
  Result prepareScan(const LibKelvoController::AcquisitionSequence& sequence) override;
  tl::expected<LibKelvoController::ScanActionId, std::wstring> startScan(
      LibKelvoController::ScanPosition position, LibKelvoController::AcquisitionSequence sequence) override;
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
  std::vector<InitializeCall> initializations;
  std::vector<MoveCall> moves;
  std::vector<StartScanCall> scans;
  /// Starts the tile action of a programmed scan and ends it as scripted.
  void runTileAction(const StartScanCall& call, LibKelvoController::ScanActionId id);
  /// A tile's end as its report: its pictures, or its failure.
  void emitTileEnd(LibKelvoController::ScanActionId id, const LibKelvoController::ImageStack* stack,
                   std::optional<std::wstring> failure);
  LibKelvoController::ScanActionId actionOrLast(LibKelvoController::ScanActionId action) const;
  /// Stops the running tile action, if any; true when one ran (oneActionAtATime).
  bool abortRunningAction();
  /// A tile is being programmed or its action runs.
  bool boardBusy() const;

  /// Taken tile scans whose action has not started yet (held in startScanHold).
  std::size_t programming = 0;
  std::vector<TileAction> actions;
  LibKelvoController::ScanActionId lastActionId = 0;
  /// The last tile action's scripted end has been reported (not oneActionAtATime): an abort finds
  /// nothing then, as on the board.
  bool scriptedEndReported = false;
  /// The held reports of aborted actions' ends (AbortedEnd::held).
  std::vector<std::function<void()>> heldEnds;
  // Last: its threads are joined before the records and the signals they use go.
  AsyncEmitter emitter;
};

}  // namespace Ondara::TestSupport
