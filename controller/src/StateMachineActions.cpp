// The actions of the state machine: the action threads, the transition actions and their steps.
#include "StateMachineFrontEnd.h"

#include "controller/IBarcodeScanning.h"
#include "controller/IImageAcquisition.h"
#include "controller/IVolpiControl.h"

#include <hal/IMcu2Control.h>
#include <libutils/Log.h>
#include <libutils/Text.h>

#include <chrono>
#include <exception>

namespace Ondara::LibKelvoController::Impl {

namespace Log = LibUtils::Log;

namespace {

// Counts a scan start that may block for minutes, so shutDown() knows to abort it.
class LongCall {
 public:
  explicit LongCall(std::atomic<int>& calls) : calls(calls) { ++calls; }
  ~LongCall() { --calls; }
  LongCall(const LongCall&) = delete;
  LongCall& operator=(const LongCall&) = delete;

 private:
  std::atomic<int>& calls;
};

constexpr std::uint8_t ledOn = 0xFF;
constexpr std::uint8_t ledOpen = 0xBB;
constexpr std::uint8_t ledWaiting = 0xC1;

}  // namespace

// ---- Starting actions -------------------------------------------------------------------------

void StateMachineFrontEnd::startAction(ActionKind kind, ActionThreads::Body body) {
  threads.start(kind, [this, body = std::move(body)](const LibUtils::StopToken& token, std::uint64_t generation) {
    try {
      body(token, generation);
    } catch (const std::exception& exception) {
      logGeneral(L"State Machine : action failed: " + LibUtils::exceptionText(exception), Log::error);
    }
  });
}

void StateMachineFrontEnd::startInitializationThread(const Events::StartInitializing&) {
  startAction(ActionKind::initialization, [this](const LibUtils::StopToken& token, std::uint64_t generation) {
    initializationThread(token, generation);
  });
}

bool StateMachineFrontEnd::noInitializationRunning(const Events::StartInitializing&) {
  // An initialisation abandoned by an error still resets the boards; a second one must not overlap it.
  return !threads.isRunning(ActionKind::initialization);
}

void StateMachineFrontEnd::startOpenTrayThread(const Events::OpenTray&) {
  // A pending scan is abandoned: its droplet-motion wait ends at once.
  threads.requestStop(ActionKind::dropletWait);
  startAction(ActionKind::openTray,
              [this](const LibUtils::StopToken&, std::uint64_t generation) { openTrayThread(generation); });
}

void StateMachineFrontEnd::startCloseTrayThread(const Events::CloseTray&) {
  startAction(ActionKind::closeTray,
              [this](const LibUtils::StopToken&, std::uint64_t generation) { closeTrayThread(generation); });
}

void StateMachineFrontEnd::startDropletWaitThread(const StartScanParameters& request) {
  threads.requestStop(ActionKind::dropletWait);
  startAction(ActionKind::dropletWait, [this, request](const LibUtils::StopToken& token, std::uint64_t generation) {
    dropletWaitThread(token, generation, request);
  });
}

void StateMachineFrontEnd::startScanThread(const StartScanParameters& request) {
  // Announced before the machine shows Scanning: an alert aborts only in Scanning, so its abort
  // comes after this and stops this scan wherever its start is, even before its thread hands the
  // request over. The name is the machine's before the thread exists, so every report of the scan
  // finds it.
  const IImageAcquisition::ScanId scan = workflow.announceScan();
  {
    std::lock_guard<std::mutex> guard(dataMutex);
    currentScan = scan;
    scanChamber = request.chamber;
  }
  startAction(ActionKind::scan, [this, scan, request](const LibUtils::StopToken& token, std::uint64_t) mutable {
    scanThread(token, scan, std::move(request));
  });
}

void StateMachineFrontEnd::startMeasureTiltThread(const Events::MeasureTilt& event) {
  startAction(ActionKind::measureTilt,
              [this, caller = event.caller](const LibUtils::StopToken&, std::uint64_t generation) {
                measureTiltThread(generation, caller);
              });
}

// ---- Guards against stale completions ---------------------------------------------------------

bool StateMachineFrontEnd::isCurrentInitialization(const Events::InitializationDone& event) {
  return threads.isCurrent(ActionKind::initialization, event.generation);
}

bool StateMachineFrontEnd::isCurrentTrayOpening(const Events::TrayOpened& event) {
  return threads.isCurrent(ActionKind::openTray, event.generation);
}

bool StateMachineFrontEnd::isCurrentTrayClosing(const Events::TrayClosed& event) {
  return threads.isCurrent(ActionKind::closeTray, event.generation);
}

bool StateMachineFrontEnd::isCurrentScan(const Events::ScanDone& event) {
  return threads.isCurrent(ActionKind::scan, event.generation);
}

bool StateMachineFrontEnd::isCurrentTiltMeasurement(const Events::TiltMeasured& event) {
  return threads.isCurrent(ActionKind::measureTilt, event.generation);
}

// ---- Action threads ---------------------------------------------------------------------------

void StateMachineFrontEnd::initializationThread(const LibUtils::StopToken& token, std::uint64_t generation) {
  {
    std::lock_guard<std::mutex> guard(dataMutex);
    initializationStart = clock.now();
  }
  // A stop is requested when an error abandons the initialisation or the machine goes: the thread
  // goes no further and reports nothing. Done is said before the line is logged, so a new
  // initialisation asked for once the line is there is not refused for this thread.
  const auto stopped = [&] {
    if (!token.stopRequested()) return false;
    threads.markDone(generation);
    logGeneral(L"State Machine : initialization stopped", Log::info);
    return true;
  };
  // The report names this initialisation: should it reach the machine only once a newer one runs
  // (an error took the machine offline after the stop test below, and a client asked again), it
  // ends nothing.
  const auto fail = [&](const std::wstring& text) {
    if (stopped()) return;
    threads.markDone(generation);
    emitError(text, generation);
  };
  // Nothing of this initialisation reaches the boards before the last action of the workflow has
  // ended on the board: a tile's start under way would start its action inside it, an owed abort
  // would end whatever runs then, and the aborted action's late end would be taken for news. The
  // wait is bounded, and the token ends it.
  if (auto free = workflow.waitForBoardAction(token); !free) return fail(free.error());
  if (stopped()) return;
  // Every wait of the steps below listens to the token, so a stop ends the step under way.
  if (auto run = initializationSequence->run(token); !run) return fail(run.error());
  if (stopped()) return;
  if (auto copied = copySettings(token); !copied) return fail(copied.error());
  if (stopped()) return;
  if (auto heatfoil = workflow.waitForHeatfoilTemperature(token); !heatfoil) return fail(heatfoil.error());
  if (stopped()) return;
  const auto measurements = scanDevice.measureLeds();
  if (!measurements) return fail(measurements.error());
  if (auto critical = checkCriticalHeatfoilTemperature(*measurements); !critical) return fail(critical.error());
  checkLedBrightness(*measurements);
  {
    const std::wstring serial = initializationSequence->getSerialNumber();
    std::lock_guard<std::mutex> guard(dataMutex);
    instrumentSerialNumber = serial;
  }
  threads.markDone(generation);
  post(Events::InitializationDone{generation});
}

void StateMachineFrontEnd::openTrayThread(std::uint64_t generation) {
  if (auto shown = showState(2, ledOn, true); !shown) return emitError(shown.error(), generation);
  // Attached before the move starts: a fast move may end before moveTo returns.
  attachTrayMoveHandler(generation);
  if (auto moved = scanDevice.moveTo(scanDevice.getSettings().loadPosition, true); !moved) {
    detachTrayMoveHandler();
    emitError(moved.error(), generation);
  }
}

void StateMachineFrontEnd::closeTrayThread(std::uint64_t generation) {
  if (auto shown = setLed(2, ledOn); !shown) return emitError(shown.error(), generation);
  {
    // Set before the scan starts: its report may come before startScanning returns.
    std::lock_guard<std::mutex> guard(dataMutex);
    closingGeneration = generation;
  }
  if (auto started = barcodeScanning.startScanning(); !started) emitError(started.error(), generation);
}

void StateMachineFrontEnd::dropletWaitThread(const LibUtils::StopToken& token, std::uint64_t generation,
                                             const StartScanParameters& request) {
  // A failure shows only in the log: the error is dropped while waiting, and the wait goes on.
  if (auto shown = setLed(2, ledWaiting); !shown) emitError(shown.error(), generation);
  for (;;) {
    bool waited = true;
    {
      std::lock_guard<std::mutex> guard(dataMutex);
      if (trayClosedTime) {
        const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(clock.now() - *trayClosedTime).count();
        waited = minutes >= copied.dropletMotionWait;
      }
    }
    if (waited) {
      if (!token.stopRequested() && threads.isCurrent(ActionKind::dropletWait, generation)) post(request);
      return;
    }
    if (!clock.sleepFor(settings.dropletPollInterval, token)) return;
    logGeneral(L"Waiting before scanning to avoid droplet motion", Log::trace);
    if (getPublicState() != InstrumentState::WaitingDropletMotion ||
        !threads.isCurrent(ActionKind::dropletWait, generation)) {
      return;
    }
  }
}

void StateMachineFrontEnd::scanThread(const LibUtils::StopToken& token, IImageAcquisition::ScanId scan,
                                      StartScanParameters request) {
  {
    std::lock_guard<std::mutex> guard(dataMutex);
    scanStart = clock.now();
  }
  hatchOpenedFlag.exchange(false);
  auto started = setFanSpeeds(true);
  // A scan abandoned meanwhile does not start. Its abandoning transition has also aborted it in
  // the workflow, which stops a start that is already on its way past this test.
  if (token.stopRequested()) {
    logGeneral(L"State Machine : scan stopped", Log::info);
    return;
  }
  if (started) started = startScanWorkflow(std::move(request));
  if (!started) reportScanFailure(scan, started.error());
}

void StateMachineFrontEnd::measureTiltThread(std::uint64_t generation, std::uint64_t caller) {
  const auto reading = scanDevice.measureInclination();
  if (!reading) return emitError(reading.error(), generation);
  tiltMeasured(caller, *reading);
  post(Events::TiltMeasured{generation});
}

// ---- Transition actions -----------------------------------------------------------------------

void StateMachineFrontEnd::onInitializationDone(const Events::InitializationDone&) {
  if (auto shown = showState(1, ledOn, false); !shown) return emitError(shown.error());
  IClock::TimePoint start;
  {
    std::lock_guard<std::mutex> guard(dataMutex);
    start = initializationStart;
  }
  logGeneral(L"Initialization took: " + std::to_wstring(elapsedSeconds(start)) + L" s", Log::trace);
}

void StateMachineFrontEnd::onTrayOpened(const Events::TrayOpened&) {
  if (auto shown = setLed(2, ledOpen); !shown) emitError(shown.error());
}

void StateMachineFrontEnd::onTrayClosed(const Events::TrayClosed&) {
  if (auto shown = showState(1, ledOn, false); !shown) return emitError(shown.error());
  std::lock_guard<std::mutex> guard(dataMutex);
  trayClosedTime = clock.now();
}

void StateMachineFrontEnd::onScanDone(const Events::ScanDone&) {
  if (auto shown = showState(1, ledOn, false); !shown) return emitError(shown.error());
  IClock::TimePoint scanStarted;
  IClock::TimePoint initialized;
  {
    std::lock_guard<std::mutex> guard(dataMutex);
    scanStarted = scanStart;
    initialized = initializationStart;
  }
  logGeneral(L"Scan took: " + std::to_wstring(elapsedSeconds(scanStarted)) + L" s", Log::trace);
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(clock.now() - initialized).count();
  logGeneral(L"Elapsed time since initialization: " + std::to_wstring(minutes) + L" min", Log::trace);
}

void StateMachineFrontEnd::abandonInitialization(const Events::Error& event) {
  // The abandoned initialisation must not hold up the next one: it is asked to stop, and every
  // wait of it (a configuration's wait for an old processing, the heat foil's) listens to that
  // request, so its thread ends at whichever step it is in.
  threads.requestStop(ActionKind::initialization);
  goOffline(event);
}

void StateMachineFrontEnd::abandonScan(const Events::Error& event) {
  // The results are discarded: the scan is stopped wherever it is, so it drives nothing while the
  // instrument reads Offline. Its thread is asked to stop (it may still be setting the fans), and
  // the workflow is aborted (its start, its tiles, its processing), unless an alert did already or
  // the error is the scan's own report, with which the scan has ended.
  bool abortedByAlert = false;
  {
    std::lock_guard<std::mutex> guard(dataMutex);
    scanEndedByError = currentScan;
    abortedByAlert = currentScan == scanAbortedByAlert;
  }
  threads.requestStop(ActionKind::scan);
  if (!abortedByAlert && isOutsideError(event)) abortWorkflow();
  goOffline(event);
}

void StateMachineFrontEnd::goOffline(const Events::Error& event) {
  {
    std::lock_guard<std::mutex> guard(dataMutex);
    error = event.message;
  }
  logGeneral(L"Instrument is going offline: " + event.message, Log::fatal);
  // A tray move that is still under way must not open the tray for a later opening.
  detachTrayMoveHandler();
  if (auto shown = showState(0, ledOpen, false); !shown) {
    std::lock_guard<std::mutex> guard(dataMutex);
    *error += shown.error();
  }
}

// ---- Steps ------------------------------------------------------------------------------------

StateMachineFrontEnd::Result StateMachineFrontEnd::copySettings(const LibUtils::StopToken& token) {
  const ScanSettings scan = scanDevice.getSettings();
  const Mcu2Settings board = mcu2Hardware.getSettings();
  {
    std::lock_guard<std::mutex> guard(dataMutex);
    copied.maximumHeatfoilTemperature = scan.maximumHeatfoilTemperature;
    copied.maximumLux = scan.maximumLux;
    copied.minimumLux = scan.minimumLux;
    copied.dropletMotionWait = scan.dropletMotionWait;
    copied.scanningFanSpeeds = board.scanning;
    copied.idleFanSpeeds = board.idle;
  }
  return workflow.setTileMotionCorrection(scan.tileMotionCorrection, token);
}

StateMachineFrontEnd::Result StateMachineFrontEnd::checkCriticalHeatfoilTemperature(
    const LedMeasurements& measurements) const {
  float maximum = 0.0F;
  {
    std::lock_guard<std::mutex> guard(dataMutex);
    maximum = copied.maximumHeatfoilTemperature;
  }
  if (measurements.temperatureC > maximum) {
    return tl::make_unexpected(L"Critical heatfoil temperature, expected less than " + std::to_wstring(maximum) +
                               L" got " + std::to_wstring(measurements.temperatureC));
  }
  return {};
}

void StateMachineFrontEnd::checkLedBrightness(const LedMeasurements& measurements) const {
  LedValues<float> minimum;
  LedValues<float> maximum;
  {
    std::lock_guard<std::mutex> guard(dataMutex);
    minimum = copied.minimumLux;
    maximum = copied.maximumLux;
  }
  for (std::size_t i = 0; i < ledChannelCount; ++i) {
    const float lux = measurements.lux[i];
    if (lux > maximum[i] || lux < minimum[i]) {
      logGeneral(L"LED " + std::to_wstring(i + 1) + L" brightness (" + std::to_wstring(lux) +
                     L" Lux) is out of range (" + std::to_wstring(minimum[i]) + L" to " + std::to_wstring(maximum[i]) +
                     L" Lux)",
                 Log::warn);
    }
  }
}

StateMachineFrontEnd::Result StateMachineFrontEnd::startScanWorkflow(StartScanParameters request) {
  if (request.exposures.empty()) return tl::make_unexpected(std::wstring(L"Unable to scan without exposure time"));
  const LongCall call(longWorkflowCalls);
  return workflow.startScan(std::move(request));
}

void StateMachineFrontEnd::abortWorkflow() {
  const auto aborted = workflow.abort();
  if (!aborted) logGeneral(L"Action abortion: " + aborted.error(), Log::info);
}

StateMachineFrontEnd::Result StateMachineFrontEnd::setLed(std::int32_t led, std::uint8_t value) {
  return mcu2Hardware.setLed(LedCommand{led, value});
}

StateMachineFrontEnd::Result StateMachineFrontEnd::setFanSpeeds(bool scanning) {
  FanSpeeds speeds;
  {
    std::lock_guard<std::mutex> guard(dataMutex);
    speeds = scanning ? copied.scanningFanSpeeds : copied.idleFanSpeeds;
  }
  if (auto fan0 = mcu2Hardware.setFanSpeed(speeds.fan0, 0); !fan0) return fan0;
  return mcu2Hardware.setFanSpeed(speeds.fan1, 1);
}

StateMachineFrontEnd::Result StateMachineFrontEnd::showState(std::int32_t led, std::uint8_t value, bool scanningFans) {
  if (auto shown = setLed(led, value); !shown) return shown;
  return setFanSpeeds(scanningFans);
}

std::int64_t StateMachineFrontEnd::elapsedSeconds(IClock::TimePoint since) const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.now() - since).count();
}

void StateMachineFrontEnd::attachTrayMoveHandler(std::uint64_t generation) {
  auto handler = [this, generation] {
    detachTrayMoveHandler();
    post(Events::TrayOpened{generation});
  };
  const auto connection = scanDevice.moveFinished.connect(gated<>(handler));
  boost::signals2::connection previous;
  {
    std::lock_guard<std::mutex> guard(dataMutex);
    previous = trayMoveConnection;
    trayMoveConnection = connection;
  }
  previous.disconnect();
}

void StateMachineFrontEnd::detachTrayMoveHandler() {
  boost::signals2::connection connection;
  {
    std::lock_guard<std::mutex> guard(dataMutex);
    connection = trayMoveConnection;
    trayMoveConnection = {};
  }
  connection.disconnect();
}

}  // namespace Ondara::LibKelvoController::Impl
