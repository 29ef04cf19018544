#include "controller/VolpiControl.h"

#include "controller/CaptureCount.h"

#include <libutils/Log.h>

#include <utility>

namespace Ondara::LibKelvoController {

namespace Log = LibUtils::Log;

VolpiControl::VolpiControl(IMcu1Control& mcu1, LibHal::ICameraControl& camera)
    : VolpiControl(mcu1, camera, steadyClock) {}

VolpiControl::VolpiControl(IMcu1Control& mcu1, LibHal::ICameraControl& camera, IClock& clock)
    : mcu1(mcu1), camera(camera), clock(clock), gate(std::make_shared<LibUtils::CallGate>()) {
  repetitionThread = LibUtils::OwnedThread([this](const LibUtils::StopToken& token) { repeatMoves(token); });
  connectSlots();
}

VolpiControl::~VolpiControl() {
  // The board may outlive the scan device: no slot runs into it once this returns.
  gate->close();
  reportConnection.disconnect();
  repetitionThread.stop();
}

void VolpiControl::connectSlots() {
  using LibUtils::CallGate;
  // One connection for every report: the board says whose each one is, which its plain signals
  // do not.
  reportConnection =
      mcu1.reported.connect(CallGate::guarded(gate, [this](const Mcu1Report& report) { onMcu1Report(report); }));
}

void VolpiControl::onMcu1Report(const Mcu1Report& report) {
  using Source = Mcu1Report::Source;
  switch (report.source) {
    case Source::scanAction: onMcu1ScanEnded(report.action, report.failure); return;
    case Source::moveAction:
      if (report.failure) {
        onMcu1Error(ScanDeviceReport::Source::move, *report.failure);
      } else {
        onMcu1MoveFinished();
      }
      return;
    case Source::board: onMcu1Error(ScanDeviceReport::Source::board, report.failure.value_or(std::wstring())); return;
  }
}

tl::expected<void, std::wstring> VolpiControl::initialize(const Mcu1Configuration& configuration, bool hardReset) {
  auto initialized = mcu1.initialize(configuration, hardReset);
  if (!initialized) return initialized;
  return camera.init(configuration.board.cameraTimings);
}

tl::expected<void, std::wstring> VolpiControl::moveTo(AxisValues<std::int32_t> position, bool variant) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    // A caller's move arms the repetition; the repetition disarms it, so a move is repeated once.
    retryArmed = !retryArmed;
    moving = true;
    lastMovePosition = position;
    lastMoveVariant = variant;
  }
  auto started = mcu1.moveTo(position, variant);
  if (!started) {
    std::lock_guard<std::mutex> guard(mutex);
    moving = false;
    retryArmed = false;
  }
  return started;
}

void VolpiControl::onMcu1MoveFinished() {
  {
    std::lock_guard<std::mutex> guard(mutex);
    moving = false;
    retryArmed = false;
  }
  emitReport(ScanDeviceReport{ScanDeviceReport::Source::move, 0, nullptr, std::nullopt});
}

void VolpiControl::onMcu1Error(ScanDeviceReport::Source source, const std::wstring& text) {
  bool repeat = false;
  {
    std::lock_guard<std::mutex> guard(mutex);
    // Any failure while an armed move is under way counts as that move's failure. Failures that
    // come while its repetition waits to start are the same failure: one repetition answers them.
    repeat = moving && retryArmed;
    if (repeat) retryRequested = true;
  }
  if (repeat) {
    repetitionThread.token().notify();
    return;
  }
  emitReport(ScanDeviceReport{source, 0, nullptr, text});
}

void VolpiControl::repeatMoves(const LibUtils::StopToken& token) {
  // A receiver of errorOccurred may destroy the scan device from this very thread; the stop is
  // then requested, and the token (a copy) is all that is read before returning.
  while (!token.stopRequested()) {
    // No deadline: the thread idles until there is work, and the stop ends the wait.
    clock.waitUntil(IClock::TimePoint::max(), token, [this] {
      std::lock_guard<std::mutex> guard(mutex);
      return retryRequested;
    });
    if (token.stopRequested()) return;
    retryMoveTo();
  }
}

void VolpiControl::retryMoveTo() {
  AxisValues<std::int32_t> position;
  bool variant = false;
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (!retryRequested) return;
    // Taken and disarmed in one step, so a failure reported meanwhile cannot ask for a second
    // repetition of the same move.
    retryRequested = false;
    retryArmed = false;
    moving = true;
    position = lastMovePosition;
    variant = lastMoveVariant;
  }
  Log::log(L"MoveTo failed, retrying...", Log::warn, Log::general);
  auto started = mcu1.moveTo(position, variant);
  if (started) return;
  {
    std::lock_guard<std::mutex> guard(mutex);
    moving = false;
    retryArmed = false;
  }
  emitReport(ScanDeviceReport{ScanDeviceReport::Source::move, 0, nullptr, started.error()});
}

tl::expected<void, std::wstring> VolpiControl::prepareScan(const AcquisitionSequence& sequence) {
  const BoardSettings board = mcu1.getBoardSettings();
  const std::int64_t exposureMs = sequence.longestExposureMs + static_cast<std::int64_t>(board.flashWindowTimeMargin) +
                                  static_cast<std::int64_t>(board.cameraTimings.preHoldoffTime);
  auto prepared = camera.setExposure(static_cast<double>(exposureMs));
  if (prepared) {
    auto forced = camera.acquireImage();
    if (!forced) prepared = tl::make_unexpected(forced.error());
  }
  if (!prepared) {
    // The camera sometimes refuses the first picture after a new exposure; one more settles it.
    auto forced = camera.acquireImage();
    if (!forced) return tl::make_unexpected(forced.error());
  }
  return camera.applyFlashConfiguration();
}

tl::expected<ScanActionId, std::wstring> VolpiControl::startScan(ScanPosition position, AcquisitionSequence sequence) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    currentSequence = sequence;
  }
  // A plan that no tile can take is refused before the board or the camera is asked anything.
  const std::size_t count = captureCount(sequence);
  if (count > maximumCapturesPerTile) {
    return tl::make_unexpected(
        std::wstring(L"Acquisition sequence is too long, more than 60 captures in the same sequence."));
  }
  if (!mcu1.checkAlive()) return tl::make_unexpected(std::wstring(L"Cannot start scanning, the mcu1 is not alive"));
  auto armed = camera.expectImages(count);
  if (!armed) return tl::make_unexpected(armed.error());
  return mcu1.scan(position, std::move(sequence));
}

void VolpiControl::onMcu1ScanEnded(ScanActionId action, const std::optional<std::wstring>& failure) {
  using Source = ScanDeviceReport::Source;
  if (failure) {
    emitReport(ScanDeviceReport{Source::tile, action, nullptr, *failure});
    return;
  }
  auto pictures = camera.collectImages();
  if (!pictures) {
    emitReport(ScanDeviceReport{Source::tile, action, nullptr, pictures.error()});
    return;
  }
  const auto stack = assembleImageStack(std::move(*pictures));
  if (!stack) {
    emitReport(ScanDeviceReport{Source::tile, action, nullptr, stack.error()});
    return;
  }
  emitReport(ScanDeviceReport{Source::tile, action, &*stack, std::nullopt});
}

tl::expected<ImageStack, std::wstring> VolpiControl::assembleImageStack(
    std::vector<ImageProcessing::Image> pictures) const {
  AcquisitionSequence sequence;
  {
    std::lock_guard<std::mutex> guard(mutex);
    sequence = currentSequence;
  }
  if (pictures.size() != captureCount(sequence)) return tl::make_unexpected(std::wstring(L"Wrong number of images"));
  // The camera delivers the pictures in capture order, which is the plan's order on the board:
  // channel by channel, each channel's exposures in order.
  ImageStack stack;
  auto next = pictures.begin();
  for (const ChannelExposures& channel : sequence.channels) {
    const auto end = next + static_cast<std::ptrdiff_t>(channel.exposuresMs.size());
    stack.emplace_back(channel.channel, std::vector<ImageProcessing::Image>(std::make_move_iterator(next),
                                                                            std::make_move_iterator(end)));
    next = end;
  }
  return stack;
}

tl::expected<std::wstring, std::wstring> VolpiControl::getSerialNumber() { return mcu1.getSerialNumber(); }

tl::expected<ImageProcessing::Image, std::wstring> VolpiControl::acquireImage() { return camera.acquireImage(); }

tl::expected<std::vector<ImageProcessing::Point>, std::wstring> VolpiControl::getHotPixels() {
  return camera.getHotPixels();
}

ScanSettings VolpiControl::getSettings() { return mcu1.getSettings(); }

tl::expected<LifetimeTotals, std::wstring> VolpiControl::getLifetimeTotals() { return mcu1.getLifetimeTotals(); }

tl::expected<void, std::wstring> VolpiControl::updateLifetimeValues() { return mcu1.updateLifetimeValues(); }

tl::expected<InclinometerData, std::wstring> VolpiControl::measureInclination() { return mcu1.measureInclination(); }

tl::expected<LedMeasurements, std::wstring> VolpiControl::measureLeds() { return mcu1.measureLeds(); }

tl::expected<void, std::wstring> VolpiControl::abort() { return mcu1.abort(); }

tl::expected<float, std::wstring> VolpiControl::getHeatsinkTemperature() { return mcu1.getHeatsinkTemperature(); }

tl::expected<void, HeatfoilCheckError> VolpiControl::checkHeatfoilTemperature() {
  return mcu1.checkHeatfoilTemperature();
}

}  // namespace Ondara::LibKelvoController
