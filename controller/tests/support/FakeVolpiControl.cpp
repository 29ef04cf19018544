/*
 * Implements the full scan-device fake. Every operation logs its name and answers from its script.
 * Accepted moves and tile scans hand their scripted ActionEnding to the emitter, which sends
 * success or failure as a ScanDeviceReport through emitReport. startScan records the call and
 * counts a programming step while it passes startScanHold. It then numbers the action and starts
 * it through runTileAction. With oneActionAtATime set, actions keeps each tile action's running
 * and aborted flags: startScan refuses while one runs, and abort stops the newest one and reports
 * its end as abortedEnd says. Otherwise scriptedEndReported alone decides whether an abort finds
 * anything. All records share one mutex.
 */
#include "FakeVolpiControl.h"

namespace Ondara::TestSupport {

using namespace LibKelvoController;
using Result = FakeVolpiControl::Result;

FakeVolpiControl::FakeVolpiControl()
    : pictures([](const StartScanCall& call) {
        // By default each accepted tile's pictures follow its plan: one 32 x 24 image of value
        // 0.25 for each exposure of each channel.
        return constantPictures(call.sequence, ImageProcessing::Size{32, 24}, 0.25);
      }) {
  // The roll and pitch limits start equal; tests change them through setSettings.
  settings.maximumAngles.roll = 2.0 / 57.29577951307855;
  settings.maximumAngles.pitch = 2.0 / 57.29577951307855;
}

FakeVolpiControl::~FakeVolpiControl() {
  // Every hold is released before the join, so calls blocked in measureInclination,
  // updateLifetimeValues, startScan or abort can return before the members go.
  inclinationHold.release();
  lifetimeHold.release();
  startScanHold.release();
  abortHold.release();
  emitter.joinAll();
}

ImageStack FakeVolpiControl::constantPictures(const AcquisitionSequence& plan, ImageProcessing::Size size,
                                              double value) {
  ImageStack stack;
  // Example: a plan whose two channels have three exposures and one exposure gives a stack of two
  // entries, holding three images and one image. A channel with no exposures still gets an entry
  // with no images.
  for (const auto& channel : plan.channels) {
    std::vector<ImageProcessing::Image> images;
    for (std::size_t i = 0; i < channel.exposuresMs.size(); ++i) images.emplace_back(size, value);
    stack.emplace_back(channel.channel, std::move(images));
  }
  return stack;
}

void FakeVolpiControl::setSettings(const ScanSettings& newSettings) {
  std::lock_guard<std::mutex> guard(mutex);
  settings = newSettings;
}

std::vector<FakeVolpiControl::InitializeCall> FakeVolpiControl::initializeCalls() const {
  std::lock_guard<std::mutex> guard(mutex);
  return initializations;
}

std::vector<FakeVolpiControl::MoveCall> FakeVolpiControl::moveCalls() const {
  std::lock_guard<std::mutex> guard(mutex);
  return moves;
}

std::vector<FakeVolpiControl::StartScanCall> FakeVolpiControl::startScans() const {
  std::lock_guard<std::mutex> guard(mutex);
  return scans;
}

std::vector<FakeVolpiControl::TileAction> FakeVolpiControl::tileActions() const {
  std::lock_guard<std::mutex> guard(mutex);
  return actions;
}

bool FakeVolpiControl::boardBusy() const {
  std::lock_guard<std::mutex> guard(mutex);
  // Busy while any taken scan waits between being counted and being numbered, or while the newest
  // tile action still runs; only the newest action is checked.
  return programming > 0 || (!actions.empty() && actions.back().running);
}

bool FakeVolpiControl::emitMoveFinished() {
  return emitter.postAndWait([this] {
    // A move report names action 0 and carries no stack; with no failure text it reports success.
    emitReport(ScanDeviceReport{ScanDeviceReport::Source::move, 0, nullptr, std::nullopt});
  });
}

bool FakeVolpiControl::emitImages(ImageStack stack, ScanActionId action) {
  // The action is resolved on the caller's thread before posting, so 0 names the action that was
  // last when the emit was called.
  const ScanActionId id = actionOrLast(action);
  // The stack is moved into the lambda, so the report points at a copy that the emission owns
  // rather than at this call's argument.
  return emitter.postAndWait([this, id, stack = std::move(stack)] { emitTileEnd(id, &stack, std::nullopt); });
}

bool FakeVolpiControl::emitTileFailure(const std::wstring& text, ScanActionId action) {
  const ScanActionId id = actionOrLast(action);
  return emitter.postAndWait([this, id, text] { emitTileEnd(id, nullptr, text); });
}

bool FakeVolpiControl::emitError(const std::wstring& text) {
  return emitter.postAndWait([this, text] {
    emitReport(ScanDeviceReport{ScanDeviceReport::Source::board, 0, nullptr, text});
  });
}

ScanActionId FakeVolpiControl::lastAction() const {
  std::lock_guard<std::mutex> guard(mutex);
  return lastActionId;
}

// Issued ids start at 1, because lastActionId is pre-incremented from 0, so 0 can stand for the
// last one.
ScanActionId FakeVolpiControl::actionOrLast(ScanActionId action) const { return action != 0 ? action : lastAction(); }

void FakeVolpiControl::emitTileEnd(ScanActionId id, const ImageStack* stack, std::optional<std::wstring> failure) {
  // When a failure is given, the stack pointer is dropped, so a report never carries both pictures
  // and a failure.
  emitReport(ScanDeviceReport{ScanDeviceReport::Source::tile, id, failure ? nullptr : stack, std::move(failure)});
}

bool FakeVolpiControl::waitIdle(std::chrono::milliseconds timeout) const { return emitter.waitIdle(timeout); }

Result FakeVolpiControl::initialize(const Mcu1Configuration& configuration, bool hardReset) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    initializations.push_back(InitializeCall{configuration, hardReset});
  }
  calls.record("initialize");
  return script.initialize.next();
}

Result FakeVolpiControl::moveTo(AxisValues<std::int32_t> position, bool variant) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    moves.push_back(MoveCall{position, variant});
  }
  calls.record("moveTo");
  Result result = script.moveTo.next();
  if (result) {
    using Source = ScanDeviceReport::Source;
    // Only an accepted move draws from moveEnding. endAction gets the drawn ending together with
    // both the success report and the failure report.
    emitter.endAction(
        script.moveEnding.next(),
        [this] {
          emitReport(ScanDeviceReport{Source::move, 0, nullptr, std::nullopt});
        },
        [this](const std::wstring& text) {
          emitReport(ScanDeviceReport{Source::move, 0, nullptr, text});
        });
  }
  return result;
}

Result FakeVolpiControl::prepareScan(const AcquisitionSequence&) {
  calls.record("prepareScan");
  return script.prepareScan.next();
}

tl::expected<ScanActionId, std::wstring> FakeVolpiControl::startScan(ScanPosition position,
                                                                     AcquisitionSequence sequence) {
  // The call is stored even when it is later refused, so startScans lists every attempt, and
  // callIndex counts refused calls too.
  const StartScanCall call{position, std::move(sequence)};
  std::size_t callIndex = 0;
  {
    std::lock_guard<std::mutex> guard(mutex);
    callIndex = scans.size();
    scans.push_back(call);
  }
  calls.record("startScan");
  // The busy check comes before the startScan script, so a refusal for a busy board consumes no
  // scripted result.
  if (oneActionAtATime && boardBusy()) {
    return tl::make_unexpected(std::wstring(L"Another MCU1 action is still running"));
  }
  Result result = script.startScan.next();
  // A scripted refusal returns before programming is counted, so the busy check and abort never
  // see it.
  if (!result) return tl::make_unexpected(result.error());
  {
    std::lock_guard<std::mutex> guard(mutex);
    // The count marks the scan as busy while it waits in startScanHold, so a second scan or an
    // abort meanwhile finds the board programming.
    ++programming;
  }
  startScanHold.pass();
  result = script.programScan.next();
  ScanActionId id = 0;
  {
    std::lock_guard<std::mutex> guard(mutex);
    --programming;
    if (oneActionAtATime && !result) calls.record("programming failed");
    // Ids go only to programmed scans, from 1 upward, under the lock that lastAction reads. With a
    // failed programming between two successes, the ids are still 1 and 2.
    if (result) id = ++lastActionId;
  }
  if (!result) return tl::make_unexpected(result.error());
  // The action starts before beforeStartReturns, so a test that holds the return there can already
  // see the action and abort it.
  runTileAction(call, id);
  if (beforeStartReturns) beforeStartReturns(callIndex);
  return id;
}

void FakeVolpiControl::runTileAction(const StartScanCall& call, ScanActionId id) {
  // Without oneActionAtATime no TileAction is recorded, so boardBusy and tileActions see nothing
  // of these actions.
  if (!oneActionAtATime) {
    // Once its scripted end has been reported, the action is over: an abort finds nothing.
    {
      std::lock_guard<std::mutex> guard(mutex);
      // Each new action clears the flag and its first scripted end sets it, so abort answers from
      // the newest action only.
      scriptedEndReported = false;
    }
    const auto ended = [this] {
      std::lock_guard<std::mutex> guard(mutex);
      scriptedEndReported = true;
    };
    emitter.endAction(
        script.scanEnding.next(),
        [this, call, ended, id] {
          ended();
          // The pictures are made from the captured copy of the call when the end is reported, on
          // the emitter's thread.
          const ImageStack stack = pictures(call);
          emitTileEnd(id, &stack, std::nullopt);
        },
        [this, ended, id](const std::wstring& text) {
          ended();
          emitTileEnd(id, nullptr, text);
        });
    return;
  }
  std::size_t index = 0;
  {
    // Recorded under the lock that an abort takes, so the log shows which came first.
    std::lock_guard<std::mutex> guard(mutex);
    // The index is taken under the lock just before the push, and actions only grows, so the index
    // stays valid for this action.
    index = actions.size();
    actions.push_back(TileAction{id, true, false});
    calls.record("tile action");
  }
  // The action's own end ends it, unless an abort did first: then the board reports the abort's failure.
  const auto ends = [this, index] {
    std::lock_guard<std::mutex> guard(mutex);
    // Returns whether this end is the one that stopped the action, and marks it stopped either
    // way; of a scripted end and an abort, only the first reports.
    const bool running = actions[index].running;
    actions[index].running = false;
    return running;
  };
  emitter.endAction(
      script.scanEnding.next(),
      [this, call, ends, id] {
        // If an abort already stopped the action, the scripted success is dropped, and the report
        // sent for the abort stands instead.
        if (!ends()) return;
        const ImageStack stack = pictures(call);
        emitTileEnd(id, &stack, std::nullopt);
      },
      [this, ends, id](const std::wstring& text) {
        if (ends()) emitTileEnd(id, nullptr, text);
      });
}

bool FakeVolpiControl::abortRunningAction() {
  ScanActionId id = 0;
  {
    std::lock_guard<std::mutex> guard(mutex);
    // Only the newest action is considered; with none running, the abort finds nothing and no
    // report is made.
    if (actions.empty() || !actions.back().running) return false;
    id = actions.back().id;
    actions.back().running = false;
    // With actionEndsAtAbort the action is stopped but not marked aborted, and the result below is
    // false, so abort answers "Nothing to abort".
    if (actionEndsAtAbort) {
      calls.record("ended at abort");
    } else {
      actions.back().aborted = true;
      calls.record("abort hit");
    }
  }
  // The board reports the action's end: the failure the abort causes, or the action's own.
  const std::wstring text = actionEndsAtAbort ? ownActionFailure : abortedActionFailure;
  // The id and text are captured by value, because the report may run after this call returns, or
  // much later when it is held.
  std::function<void()> report = [this, text, id] {
    calls.record("aborted end");
    emitTileEnd(id, nullptr, text);
    calls.record("aborted end reported");
  };
  switch (abortedEnd) {
    case AbortedEnd::afterAbort: emitter.post(std::move(report)); break;
    // The wait's result is discarded, and the abort goes on whether or not the slots ran in time.
    case AbortedEnd::beforeAbortReturns: (void)emitter.postAndWait(std::move(report)); break;
    case AbortedEnd::held: {
      std::lock_guard<std::mutex> guard(mutex);
      heldEnds.push_back(std::move(report));
      break;
    }
  }
  // True only when the abort itself stopped the action.
  return !actionEndsAtAbort;
}

bool FakeVolpiControl::releaseAbortedEnd() {
  std::vector<std::function<void()>> ends;
  {
    std::lock_guard<std::mutex> guard(mutex);
    // Swapping under the lock takes every held end at once and leaves the list empty. A second
    // call then returns false unless another abort has held a new end.
    ends.swap(heldEnds);
  }
  // Released ends are posted without waiting; waitIdle tells when they have run.
  for (auto& end : ends) emitter.post(std::move(end));
  return !ends.empty();
}

tl::expected<std::wstring, std::wstring> FakeVolpiControl::getSerialNumber() {
  calls.record("getSerialNumber");
  return script.getSerialNumber.next();
}

tl::expected<ImageProcessing::Image, std::wstring> FakeVolpiControl::acquireImage() {
  calls.record("acquireImage");
  return script.acquireImage.next();
}

tl::expected<std::vector<ImageProcessing::Point>, std::wstring> FakeVolpiControl::getHotPixels() {
  calls.record("getHotPixels");
  return script.getHotPixels.next();
}

ScanSettings FakeVolpiControl::getSettings() {
  calls.record("getSettings");
  std::lock_guard<std::mutex> guard(mutex);
  return settings;
}

tl::expected<LifetimeTotals, std::wstring> FakeVolpiControl::getLifetimeTotals() {
  calls.record("getLifetimeTotals");
  return script.getLifetimeTotals.next();
}

Result FakeVolpiControl::updateLifetimeValues() {
  calls.record("updateLifetimeValues");
  // The call is logged before the hold, so a test can see it arrive while it is still held.
  lifetimeHold.pass();
  return script.updateLifetimeValues.next();
}

tl::expected<InclinometerData, std::wstring> FakeVolpiControl::measureInclination() {
  calls.record("measureInclination");
  inclinationHold.pass();
  return script.measureInclination.next();
}

tl::expected<LedMeasurements, std::wstring> FakeVolpiControl::measureLeds() {
  calls.record("measureLeds");
  return script.measureLeds.next();
}

Result FakeVolpiControl::abort() {
  calls.record("abort");
  const Result nothing = tl::make_unexpected(std::wstring(L"Nothing to abort"));
  if (oneActionAtATime) {
    // An abort that stopped an action draws from the abort script; one that found nothing answers
    // "Nothing to abort" without consuming the script. Either way the call then passes abortHold,
    // so the aborted end may already be reported while the abort is held.
    const Result result = abortRunningAction() ? script.abort.next() : nothing;
    abortHold.pass();
    calls.record("abort returned");
    return result;
  }
  {
    std::lock_guard<std::mutex> guard(mutex);
    // Without oneActionAtATime, an abort during programming or after the newest action's scripted
    // end finds nothing. Otherwise the abort script answers, and no action record is changed.
    if (programming > 0 || scriptedEndReported) return nothing;
  }
  return script.abort.next();
}

tl::expected<float, std::wstring> FakeVolpiControl::getHeatsinkTemperature() {
  calls.record("getHeatsinkTemperature");
  return script.getHeatsinkTemperature.next();
}

tl::expected<void, HeatfoilCheckError> FakeVolpiControl::checkHeatfoilTemperature() {
  calls.record("checkHeatfoilTemperature");
  return script.checkHeatfoilTemperature.next();
}

}  // namespace Ondara::TestSupport
