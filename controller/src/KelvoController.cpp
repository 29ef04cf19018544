#include "controller/KelvoController.h"

#include "controller/IClock.h"
#include "controller/InitializationSequence.h"
#include "controller/StateMachine.h"
#include "controller/SteadyClock.h"
#include "controller/TilePlanning.h"

#include <libutils/Log.h>

#include <algorithm>

namespace Ondara::LibKelvoController {

namespace Log = LibUtils::Log;

KelvoController::KelvoController(IVolpiControl& scanDevice, IMcu2Control& mcu2, IImageAcquisition& workflow,
                                 IBarcodeScanning& barcodeScanning)
    : ownedClock(std::make_unique<SteadyClock>()),
      clock(*ownedClock),
      stateMachine(std::make_unique<StateMachine>(scanDevice, mcu2, workflow, barcodeScanning,
                                                  std::make_unique<InitializationSequence>(scanDevice, mcu2, workflow),
                                                  *ownedClock)) {
  connectSlots();
}

KelvoController::KelvoController(std::unique_ptr<StateMachine> stateMachine, IClock& clock,
                                 KelvoControllerSettings settings)
    : settings(settings), clock(clock), stateMachine(std::move(stateMachine)) {
  connectSlots();
}

KelvoController::~KelvoController() { shutDown(); }

void KelvoController::connectSlots() {
  // The connections last as long as the state machine, which goes before the fields they use.
  (void)stateMachine->connectError([this](const std::wstring&) { onError(); });
  (void)stateMachine->connectScanFinished(
      [this](const std::wstring& chamber, ScanResult result) { onScanFinished(chamber, std::move(result)); });
  (void)stateMachine->connectTiltMeasured(
      [this](std::uint64_t caller, InclinometerData reading) { onTiltMeasured(caller, reading); });
}

void KelvoController::shutDown() { stateMachine->shutDown(); }

tl::expected<void, std::wstring> KelvoController::startInitialization() {
  Log::log(L"KelvoController: Start initialization", Log::info, Log::general);
  return stateMachine->startInitialization();
}

tl::expected<void, std::wstring> KelvoController::startScan(StartScanParameters parameters) {
  // The chamber name becomes a folder of the raw images: a name that is no chamber is refused
  // before anything is marked or touched.
  const auto position = parseChamberId(parameters.chamber);
  if (!position) return tl::make_unexpected(position.error());

  const auto leds = getLeds();
  const auto offered = [&leds](const auto& exposure) {
    return std::any_of(leds->begin(), leds->end(),
                       [&exposure](const LedDescription& row) { return row.index == exposure.first.index; });
  };
  if (!leds || !std::all_of(parameters.exposures.begin(), parameters.exposures.end(), offered)) {
    return tl::make_unexpected(std::wstring(L"Invalid channel scan requested"));
  }

  // Marked before the request, since an accepted scan may deliver before the call returns; a
  // refusal puts back what the chamber held.
  const PendingMark mark = markPending(parameters.chamber);
  auto started = stateMachine->startScan(parameters);
  if (!started) undoPendingMark(parameters.chamber, mark);
  return started;
}

KelvoController::PendingMark KelvoController::markPending(const std::wstring& chamber) {
  std::lock_guard<std::mutex> guard(imagesMutex);
  PendingMark mark;
  const auto found = chamberImages.find(chamber);
  if (found != chamberImages.end()) mark.previous = found->second;
  mark.stamp = ++lastStamp;
  chamberImages[chamber] = ChamberEntry{std::nullopt, mark.stamp};
  return mark;
}

void KelvoController::undoPendingMark(const std::wstring& chamber, const PendingMark& mark) {
  std::lock_guard<std::mutex> guard(imagesMutex);
  const auto found = chamberImages.find(chamber);
  // Anything written since (a delivered result, an error's clearing) is newer than the mark: keep it.
  if (found == chamberImages.end() || found->second.stamp != mark.stamp) return;
  if (mark.previous) {
    found->second = *mark.previous;
  } else {
    chamberImages.erase(found);
  }
}

tl::expected<InstrumentState, std::wstring> KelvoController::getState() { return stateMachine->getState(); }

tl::expected<void, std::wstring> KelvoController::setLayout(RackLayout layout) {
  return stateMachine->setLayout(layout);
}

tl::expected<std::wstring, std::wstring> KelvoController::getSerialNumber() { return stateMachine->getSerialNumber(); }

tl::expected<void, std::wstring> KelvoController::openTray() { return stateMachine->openTray(); }

tl::expected<void, std::wstring> KelvoController::closeTray() { return stateMachine->closeTray(); }

tl::expected<std::vector<LedDescription>, std::wstring> KelvoController::getLeds() {
  const auto leds = stateMachine->getLeds();
  if (!leds) return tl::make_unexpected(leds.error());
  return buildLedDescriptions(*leds);
}

tl::expected<ScanResult, std::wstring> KelvoController::getImages(std::wstring chamber) {
  std::lock_guard<std::mutex> guard(imagesMutex);
  const auto found = chamberImages.find(chamber);
  if (found == chamberImages.end()) return tl::make_unexpected(L"Unable to find images for chamber " + chamber);
  if (!found->second.result) return tl::make_unexpected(chamber + L" not scanned yet");
  // Copies the shared pointer to the images, never the images.
  return *found->second.result;
}

tl::expected<std::array<std::wstring, 4>, std::wstring> KelvoController::getChipIds() {
  return stateMachine->getBarcodes();
}

std::optional<std::wstring> KelvoController::error() { return stateMachine->error(); }

tl::expected<InclinometerData, std::wstring> KelvoController::measureTilt() {
  // The call's identity goes with its request into the measurement that the request starts and
  // comes back with that measurement's reading alone: a reading that an earlier caller gave up on
  // never ends this wait, whenever it lands. The call's entry is made before the request, since
  // the reading may come before the state machine returns, and goes with the call, so a reading
  // that comes after its caller gave up (or was refused) is dropped.
  std::uint64_t caller = 0;
  {
    std::lock_guard<std::mutex> guard(tiltMutex);
    caller = ++lastTiltCaller;
    tiltWaits.emplace(caller, std::nullopt);
  }
  const auto asked = stateMachine->measureTilt(caller);
  if (asked) {
    (void)clock.waitUntil(clock.deadlineAfter(settings.tiltTimeout), tiltArrived, [this, caller] {
      std::lock_guard<std::mutex> guard(tiltMutex);
      return tiltWaits.at(caller).has_value();
    });
  }
  std::optional<InclinometerData> reading;
  {
    std::lock_guard<std::mutex> guard(tiltMutex);
    const auto wait = tiltWaits.find(caller);
    reading = wait->second;
    tiltWaits.erase(wait);
  }
  if (!asked) return tl::make_unexpected(asked.error());
  if (!reading) return tl::make_unexpected(std::wstring(L"Timeout"));
  return *reading;
}

void KelvoController::onScanFinished(const std::wstring& chamber, ScanResult result) {
  std::lock_guard<std::mutex> guard(imagesMutex);
  // Asked under the lock that onError clears under: a failure that ends the scan while its result
  // is on its way says so before its clearing, so either it clears this result or it is not stored.
  if (!stateMachine->isHandedOnResultCurrent()) return;
  // Stored under the chamber that was scanned, even when an error cleared the store before the
  // scan began (during the droplet-motion wait); the state machine hands on no result of a scan
  // that an error ended.
  chamberImages[chamber] = ChamberEntry{std::move(result), ++lastStamp};
}

void KelvoController::onError() {
  std::lock_guard<std::mutex> guard(imagesMutex);
  chamberImages.clear();
}

void KelvoController::onTiltMeasured(std::uint64_t caller, InclinometerData reading) {
  {
    std::lock_guard<std::mutex> guard(tiltMutex);
    const auto wait = tiltWaits.find(caller);
    if (wait == tiltWaits.end()) return;
    wait->second = reading;
  }
  tiltArrived.notify();
}

}  // namespace Ondara::LibKelvoController
