/*
 * Builds the instrument in three steps that must run in this order: openBoards makes both board
 * controls, createScanDevice needs the MCU1 control for the scan device, and createController
 * needs the scan device and the MCU2 control for the workflow, barcode scanning and facade. A step
 * that fails deletes every driver built so far before it returns false, so the caller only has to
 * stop. release runs the chain backwards: releaseController shuts the facade down and removes the
 * thread-running components, and only then do the drivers go.
 */
#include "app/InstrumentGraph.h"

#include "app/ServiceFolders.h"

#include <controller/KelvoController.h>
#include <hal/BoardLines.h>
#include <hal/CameraControl.h>
#include <hal/Mcu1Control.h>
#include <hal/Mcu1State.h>
#include <libutils/Environment.h>
#include <libutils/Log.h>

#include <chrono>
#include <string>

namespace Ondara::Service {

namespace Log = LibUtils::Log;
using namespace LibKelvoController;
using namespace std::chrono_literals;

InstrumentGraph::InstrumentGraph() = default;

InstrumentGraph::~InstrumentGraph() = default;

bool InstrumentGraph::openBoards(const boost::filesystem::path& settingFolder) {
  auto mcu1Port = openMcu1Line();
  if (!mcu1Port) {
    Log::log(L"Couldn't start mcu1 serial port: " + mcu1Port.error(), Log::error, Log::general);
    return false;
  }
  mcu1 = std::make_unique<Mcu1Control>(std::move(*mcu1Port));

  auto mcu2Port = openMcu2Line();
  if (!mcu2Port) {
    Log::log(L"Couldn't start mcu2 serial port: " + mcu2Port.error(), Log::error, Log::general);
    mcu1.reset();
    return false;
  }
  // A setting folder that is not one leaves no MCU2 control; the service then ends like on any
  // other start-up failure. The lines are those the control's file side writes when it is built.
  auto hybrid = HybridMcu2Control::create(std::move(*mcu2Port), settingFolder);
  if (!hybrid) {
    Log::log(L"Opening directory " + settingFolder.wstring(), Log::info, Log::general);
    Log::log(hybrid.error(), Log::error, Log::general);
    mcu1.reset();
    return false;
  }
  mcu2 = std::move(*hybrid);
  return true;
}

void InstrumentGraph::createScanDevice(std::unique_ptr<LibHal::ICameraSdk> cameraSdk) {
  // A null SDK uses the camera control's default constructor; the simulated instrument passes its
  // own SDK here.
  camera = cameraSdk ? std::make_unique<LibHal::CameraControl>(std::move(cameraSdk))
                     : std::make_unique<LibHal::CameraControl>();
  scanDevice = std::make_unique<VolpiControl>(*mcu1, *camera);
}

bool InstrumentGraph::createController() {
  const auto profile = LibUtils::getEnv(L"HOME");
  if (!profile) {
    Log::log(L"Failed to get raw image path: " + profile.error(), Log::info, Log::general);
    // Deletes in reverse building order, so the scan device is gone before the camera and boards
    // it holds.
    scanDevice.reset();
    camera.reset();
    mcu2.reset();
    mcu1.reset();
    return false;
  }
  rawImageFolder = getRawImagePath(*profile);
  stitcher = std::make_unique<ImageProcessing::ChamberStitcher>();
  workflow = std::make_unique<ImageAcquisition>(*scanDevice, darkFactory, flatFactory, saturatedFactory, *stitcher,
                                                rawImageFolder, clock);
  barcodeScanning = std::make_unique<BarcodeScanning>(*scanDevice, *mcu2);
  controller = std::make_unique<KelvoController>(*scanDevice, *mcu2, *workflow, *barcodeScanning);
  return true;
}

IKelvoController& InstrumentGraph::facade() { return *controller; }

void InstrumentGraph::release() {
  releaseController();
  mcu2.reset();
  if (mcu1) {
    // A state that cannot be read is treated like a busy board: the control is kept here.
    const auto state = mcu1->getState();
    if (state && *state == Mcu1States::awaitCommand) mcu1.reset();
  }
  camera.reset();
}

void InstrumentGraph::releaseController() {
  // shutDown runs while every component it reaches still exists; deleting first would leave its
  // threads on freed objects.
  if (controller) controller->shutDown();
  controller.reset();
  barcodeScanning.reset();
  workflow.reset();
  stitcher.reset();
  // The scan device goes last of the controller parts because the workflow, barcode scanning and
  // facade all hold it.
  scanDevice.reset();
}

}  // namespace Ondara::Service
