/*
 * Runs the controller test scenario on an already built instrument. It initializes and polls until
 * Ready, then either locks the instrument and stops, or runs a scan. The scan path sends the
 * layout, starts the scan, polls until it ends, stores the images and parameters in a new result
 * folder, and logs the lifetime counters and the scan time. Each step logs its failure and returns
 * -1, and runScenarioOnInstrument stops at the first one. Problems with copying or writing
 * individual files are only logged and do not fail the run.
 */
#include "test_driver/ControllerTestScenario.h"

#include <imageprocessing/ImageFiles.h>
#include <libutils/Log.h>
#include <libutils/StopToken.h>

#include <ctime>
#include <string>

#include "test_driver/LayoutSending.h"
#include "test_driver/LifetimeValues.h"
#include "test_driver/ScanResultFolder.h"

namespace Ondara::TestDriver {

namespace Log = LibUtils::Log;
namespace fs = boost::filesystem;
using LibKelvoController::InstrumentState;

namespace {

constexpr int failed = -1;

// The severity can be lowered for failures that are not fatal to the process, such as a refused
// initialization start.
int fail(const std::wstring& message, Log::severity_level severity = Log::fatal) {
  Log::log(message, severity, Log::general);
  return failed;
}

void info(const std::wstring& message) { Log::log(message, Log::info, Log::general); }

// Widens byte by byte, which gives the right characters only for ASCII text.
std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

/// "what" alone, or followed by ": " and the instrument's last error when it has one.
std::wstring withInstrumentError(const std::wstring& what, LibKelvoController::IKelvoController& controller) {
  const auto error = controller.error();
  return error ? what + L": " + *error : what;
}

bool isScanning(InstrumentState state) {
  // The state machine waits for droplet motion before it scans; to a client both are the scan.
  return state == InstrumentState::Scanning || state == InstrumentState::WaitingDropletMotion;
}

int initialize(ScenarioInstrument& instrument, const ControllerTestSettings& settings) {
  auto& controller = instrument.controller;
  if (auto started = controller.startInitialization(); !started) {
    return fail(L"Failed to start init Kelvo: " + started.error(), Log::info);
  }
  info(L"Successfully started the init of the KELVO");
  // Starting as Initializing makes the loop sleep once before the first poll. The loop ends on a
  // polling error or on any state other than Initializing.
  tl::expected<InstrumentState, std::wstring> state = InstrumentState::Initializing;
  while (state && *state == InstrumentState::Initializing) {
    info(L"Initializing...");
    LibUtils::sleepFor(settings.initializationPoll);
    state = controller.getState();
  }
  // Any final state other than Ready, or a polling error, fails and adds the controller's last
  // error when it has one.
  if (!state || *state != InstrumentState::Ready) return fail(withInstrumentError(L"Init Failed", controller));
  info(L"Initialized!");
  return 0;
}

// Lock mode stops here; its result becomes the result of the whole scenario.
int lockInstrument(ScenarioInstrument& instrument) {
  info(L"Locking the instrument...");
  if (auto locked = instrument.mcu1.lock(); !locked) {
    return fail(L"Failed to lock the instrument: " + locked.error(), Log::error);
  }
  info(L"Successfully locked the instrument");
  return 0;
}

// Channels given no exposure are left out of the request, so no value is sent for them.
LibKelvoController::StartScanParameters scanRequest(const ControllerTestOptions& options) {
  LibKelvoController::StartScanParameters parameters;
  parameters.chamber = wide(options.chamber);
  parameters.focus = options.focus;
  for (std::size_t channel = 0; channel < options.exposures.size(); ++channel) {
    if (options.exposures[channel].hasValue()) {
      // Channel index 0 is CH1, the first entry in exposures.
      parameters.exposures[LibKelvoController::ChannelIndex{channel}] = options.exposures[channel].value();
    }
  }
  return parameters;
}

int scanChamber(const ControllerTestOptions& options, ScenarioInstrument& instrument,
                const ControllerTestSettings& settings, std::chrono::steady_clock::time_point& scanStart) {
  auto& controller = instrument.controller;
  if (auto sent = sendLayout(controller, options.layoutPath); !sent) {
    return fail(L"Failed to set layout: " + sent.error());
  }
  auto request = scanRequest(options);
  // The start time is taken just before startScan, so the logged duration also covers storing the
  // results and reading the lifetime counters.
  scanStart = std::chrono::steady_clock::now();
  if (auto started = controller.startScan(std::move(request)); !started) {
    return fail(L"Failed to start scanning : " + started.error());
  }
  info(L"Start scanning");
  InstrumentState polled = InstrumentState::Scanning;
  // Polls at least once. It sleeps and logs progress after each poll and stops once the state is
  // neither Scanning nor WaitingDropletMotion.
  do {
    auto state = controller.getState();
    if (!state) return fail(L"Failed to get scan status: " + state.error());
    polled = *state;
    LibUtils::sleepFor(settings.scanPoll);
    info(L"Scanning... " + std::to_wstring(instrument.scanProgress()) + L"% achieved");
  } while (isScanning(polled));
  // Reads the state again after the loop, and only Ready counts as success.
  auto state = controller.getState();
  if (!state || *state != InstrumentState::Ready) return fail(withInstrumentError(L"Scanning Failed", controller));
  return 0;
}

void copyIntoResultFolder(const fs::path& source, const fs::path& folder) {
  // A failed copy is logged but does not fail the scenario.
  if (auto copied = copyFolderFlat(source, folder); !copied) Log::log(copied.error(), Log::error, Log::general);
}

void writeImages(const LibKelvoController::ChannelImages& images, const std::string& chamber, const fs::path& folder) {
  info(L"Got " + std::to_wstring(images.size()) + L" images");
  for (const auto& [channel, image] : images) {
    // Channel numbers start at 1 in file names; chamber "A1" and channel index 0 give
    // "Chip1-A1c1.tif".
    const auto name = L"Chip1-" + wide(chamber) + L"c" + std::to_wstring(channel.index + 1) + L".tif";
    if (auto written = ImageProcessing::writeImage((folder / name).wstring(), image); !written) {
      Log::log(L"Failed to write image: " + written.error(), Log::error, Log::general);
    }
  }
}

/// Fetches the chamber's images and stores them with the parameters and the setting folders. The
/// images are fetched before the folder is made, so a scan that ended in an error leaves no
/// result folder that looks like a result.
int storeResults(const ControllerTestOptions& options, ScenarioInstrument& instrument, const fs::path& workingFolder) {
  // The result has three layers: the call can fail, the scan can have ended in an error, and the
  // result can hold no images. Each layer is checked in turn below.
  auto result = instrument.controller.getImages(wide(options.chamber));
  if (!result) return fail(L"Failed to get images: " + result.error());
  if (!*result) return fail(L"Scanning Failed: " + result->error());
  if (!**result) return fail(L"Failed to get images: the result holds no images");
  // The folder name combines the chamber with the current calendar time.
  auto folder = createResultFolder(workingFolder, resultFolderName(options.chamber, std::time(nullptr)));
  if (!folder) return fail(folder.error(), Log::error);
  // The calibration and raw-image folders are copied next to the images so that one folder holds
  // everything about this run.
  copyIntoResultFolder(workingFolder / "calib", *folder);
  copyIntoResultFolder(workingFolder / "raw", *folder);
  writeImages(***result, options.chamber, *folder);
  // Failing to write the parameters file is logged only; the images already written are kept.
  if (auto written = writeTextFile(*folder / "scan_params.txt", scanParametersText(options)); !written) {
    Log::log(written.error(), Log::error, Log::general);
  }
  return 0;
}

void logLifetime(LibKelvoController::IVolpiControl& scanDevice) {
  info(L"LifeTime values:");
  if (auto totals = scanDevice.getLifetimeTotals()) {
    logLifetimeValues(*totals);
  } else {
    Log::log(totals.error(), Log::error, Log::general);
  }
}

}  // namespace

int runScenarioOnInstrument(const ControllerTestOptions& options, ScenarioInstrument& instrument,
                            const fs::path& workingFolder, const ControllerTestSettings& settings) {
  if (initialize(instrument, settings) != 0) return failed;
  // With lock set, no scan is done, no results are stored, and no lifetime values are logged.
  if (options.lock) return lockInstrument(instrument);
  // This value is replaced by scanChamber just before the scan starts.
  auto scanStart = std::chrono::steady_clock::now();
  if (scanChamber(options, instrument, settings, scanStart) != 0) return failed;
  if (storeResults(options, instrument, workingFolder) != 0) return failed;
  logLifetime(instrument.scanDevice);
  // Whole seconds, truncated; a run of 59.9 s is logged as 59.
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - scanStart);
  info(L"Scan took " + std::to_wstring(took.count()) + L" seconds");
  return 0;
}

}  // namespace Ondara::TestDriver
