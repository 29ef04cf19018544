#include "single_tile/PondrelRun.h"

#include "single_tile/HeatfoilWait.h"
#include "single_tile/OptionChecks.h"
#include "single_tile/PondrelCommandLine.h"
#include "single_tile/ScanPictureWait.h"
#include "single_tile/TileImageSaving.h"
#include "single_tile/TilePositions.h"

#include <controller/ChannelTable.h>
#include <controller/ImageAcquisition.h>
#include <controller/InitializationSequence.h>
#include <controller/SteadyClock.h>
#include <controller/VolpiControl.h>
#include <hal/BoardLines.h>
#include <hal/CameraControl.h>
#include <hal/Mcu1Control.h>
#include <imageprocessing/ChamberStitcher.h>
#include <imageprocessing/DarkFieldCorrectorFactory.h>
#include <imageprocessing/FlatFieldCorrectorFactory.h>
#include <imageprocessing/SaturatedPixelsFactory.h>
#include <libutils/Log.h>
#include <libutils/StopToken.h>
#include <libutils/Text.h>
#include <test_driver/FileSystemMcu2Control.h>

#include <boost/filesystem/operations.hpp>

#include <exception>
#include <iostream>

namespace Ondara::Pondrel {

namespace Log = LibUtils::Log;
namespace fs = boost::filesystem;
using namespace LibKelvoController;

namespace {

constexpr int failed = -1;

void logLine(const std::wstring& message, Log::severity_level severity) { Log::log(message, severity, Log::general); }

/// Saves every picture of the stack, entry by entry; a picture that fails to save is logged by
/// saveTileImages and leaves the others to be saved.
void saveStack(ImageAcquisition& workflow, const ImageStack& stack, const TilePositions& positions, bool secondScan) {
  for (const auto& [volpiChannel, pictures] : stack) {
    const auto channel = toChannelIndex(volpiChannel);
    if (!channel) {
      Log::log(channel.error(), Log::error, Log::impro);
      continue;
    }
    for (std::size_t picture = 0; picture < pictures.size(); ++picture) {
      const std::string baseName = positions.baseName(channel->index + 1, picture, secondScan);
      // The chain logs its own failure; the next picture is saved either way.
      (void)saveTileImages(workflow, pictures[picture], volpiChannel, baseName);
    }
  }
}

/// One scan of the tile: started, waited for and saved. The failure to start is logged at the
/// given severity; a scan error or a time-out has been logged by the wait.
bool scanOnce(IVolpiControl& device, ImageAcquisition& workflow, ScanPictureWait& wait, const AcquisitionSequence& plan,
              const TilePositions& positions, bool secondScan, const PondrelSettings& settings) {
  const auto started = device.startScan(positions.scan, plan);
  if (!started) {
    logLine(L"Failed to start the scan: " + started.error(), secondScan ? Log::info : Log::error);
    return false;
  }
  logLine(secondScan ? L"Second scan started!" : L"Scan started!", Log::info);
  const auto stack = wait.waitForPictures(settings.pictureWaitLimit);
  if (!stack) return false;
  logLine(secondScan ? L"Second scan done!" : L"Scan done!", Log::info);
  // The pictures are saved as they come; the name of this step stays for those who read the logs.
  logLine(L"Flipping image(s)", Log::info);
  saveStack(workflow, *stack, positions, secondScan);
  return true;
}

/// Builds the object graph and runs the tile's scan. The graph is torn down when this returns;
/// the wait outlives it, since the scan device's signals reach the wait until the device is gone.
int scanTile(const PondrelOptions& options, const AcquisitionSequence& plan, const fs::path& calibFolder,
             InstrumentSession& session, ScanPictureWait& wait, const PondrelSettings& settings) {
  auto port = openMcu1Line(settings.mcu1ReplyTimeout);
  if (!port) {
    logLine(L"Couldn't start serial port: " + port.error(), Log::fatal);
    return failed;
  }
  Mcu1Control mcu1(std::move(*port));
  FileSystemMcu2Control mcu2(LibUtils::toWString(calibFolder.string()));
  LibHal::CameraControl camera(session.cameraSdk());
  VolpiControl device(mcu1, camera);
  ImageProcessing::DarkFieldCorrectorFactory darkFactory;
  ImageProcessing::FlatFieldCorrectorFactory flatFactory;
  ImageProcessing::SaturatedPixelsFactory saturatedFactory;
  ImageProcessing::ChamberStitcher stitcher;
  SteadyClock clock;
  ImageAcquisition workflow(device, darkFactory, flatFactory, saturatedFactory, stitcher, std::nullopt, clock);
  InitializationSequence sequence(device, mcu2, workflow);

  // Run on this thread alone: nothing stops it but its own failures.
  const LibUtils::StopToken neverStopped;
  if (const auto initialized = sequence.run(neverStopped); !initialized) {
    logLine(L"Couldn't init the mcu initializer: " + initialized.error(), Log::error);
    return failed;
  }
  // No scan has run on this workflow, so no processing holds up the setting.
  (void)workflow.setTileMotionCorrection(device.getSettings().tileMotionCorrection, neverStopped);
  if (const auto gainSet = camera.setGain(static_cast<unsigned>(options.gain), options.boost); !gainSet) {
    logLine(L"Failed to set Gain: " + gainSet.error(), Log::fatal);
    return failed;
  }
  const ScanSettings boardSettings = mcu1.getSettings();
  const TilePositions positions =
      TilePositions::of({options.optics, options.tray, options.focus},
                        TilePositions::sum(boardSettings.trayZero, boardSettings.holderZero), options.ignoreCalib);

  if (const auto stable = waitForStableHeatfoil(device, settings); !stable) {
    logLine(L"Failed to wait for heatfoil temperature: " + stable.error(), Log::error);
    return failed;
  }
  if (const auto prepared = device.prepareScan(plan); !prepared) {
    logLine(L"Prepare Scan failed" + prepared.error(), Log::error);
    return failed;
  }
  device.imagesAcquired.connect([&wait](ImageStack stack) { wait.onScanImages(std::move(stack)); });
  device.errorOccurred.connect([&wait](std::wstring message) { wait.onScanError(std::move(message)); });
  if (const auto dark = workflow.acquireDark(); !dark) {
    logLine(L"Failed to acquire dark: " + dark.error(), Log::fatal);
    return failed;
  }
  if (!scanOnce(device, workflow, wait, plan, positions, false, settings)) return failed;
  if (options.doubleScan && !scanOnce(device, workflow, wait, plan, positions, true, settings)) return failed;
  return 0;
}

int run(int argc, const char* const argv[], const InstrumentStarter& startInstrument, const PondrelSettings& settings) {
  PondrelCommandLine commandLine;
  commandLine.parse(argc, argv);
  // The console streams are narrow: the log's console sink writes UTF-8 to std::cout.
  if (commandLine.has("version")) {
    std::cout << "Pondrel version : 1.1.4.3" << std::endl;
    return 0;
  }
  if (commandLine.has("help")) {
    std::cout << commandLine.description() << std::endl;
    return 0;
  }
  commandLine.notify();
  Log::init(fs::path("./Pondrel"), L"Pondrel");

  const PondrelOptions& options = commandLine.options();
  const auto plan = checkOptions(options);
  if (!plan) {
    logLine(plan.error(), Log::fatal);
    return failed;
  }
  const fs::path calibFolder = fs::absolute("calib");
  const auto session = startInstrument(calibFolder);
  if (!session) {
    logLine(L"Couldn't start the instrument: " + session.error(), Log::fatal);
    return failed;
  }
  ScanPictureWait wait;
  return scanTile(options, *plan, calibFolder, **session, wait, settings);
}

}  // namespace

int runPondrel(int argc, const char* const argv[], const InstrumentStarter& startInstrument,
               const PondrelSettings& settings) {
  try {
    return run(argc, argv, startInstrument, settings);
  } catch (const std::exception& exception) {
    std::cerr << "Error: " << exception.what() << std::endl;
  } catch (...) {
    std::cerr << "Unknown error!" << std::endl;
  }
  return failed;
}

}  // namespace Ondara::Pondrel
