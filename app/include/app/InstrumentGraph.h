#pragma once

#include <controller/BarcodeScanning.h>
#include <controller/IKelvoController.h>
#include <controller/ImageAcquisition.h>
#include <controller/SteadyClock.h>
#include <controller/VolpiControl.h>
#include <hal/HybridMcu2Control.h>
#include <hal/ICameraControl.h>
#include <hal/ICameraSdk.h>
#include <hal/IMcu1Control.h>
#include <imageprocessing/ChamberStitcher.h>
#include <imageprocessing/DarkFieldCorrectorFactory.h>
#include <imageprocessing/FlatFieldCorrectorFactory.h>
#include <imageprocessing/SaturatedPixelsFactory.h>

#include <boost/filesystem/path.hpp>

#include <memory>
#include <optional>

namespace Ondara::LibKelvoController {
class KelvoController;
}

namespace Ondara::Service {

/// The instrument as the service builds it: the two board controls, the camera driver, the scan
/// device and the controller components up to the facade, built step by step in this order and
/// destroyed in the reverse order.
///
/// `release` takes the instrument down while the program still runs: the facade stops its
/// activity and joins its action threads, then the components that run threads over the drivers
/// (barcode scanning, the scan workflow with its processing, the scan device with its move
/// repetition) go, and only then the drivers. No thread of the controller outlives a driver that
/// it uses.
class InstrumentGraph {
 public:
  InstrumentGraph();
  ~InstrumentGraph();
  InstrumentGraph(const InstrumentGraph&) = delete;
  InstrumentGraph& operator=(const InstrumentGraph&) = delete;

  /// Opens "COM2" and builds the MCU1 control on it, then "COM1" and the MCU2 control over it and
  /// the setting folder. A failure is logged (the MCU2 control logs its own), whatever was built
  /// is deleted, and false is returned.
  [[nodiscard]] bool openBoards(const boost::filesystem::path& settingFolder);
  /// The camera driver over the SDK (this platform's when null) and the scan device.
  void createScanDevice(std::unique_ptr<LibHal::ICameraSdk> cameraSdk);
  /// The image processing, the scan workflow, barcode scanning and the facade. False, after the
  /// failure is logged and everything built is deleted, when the raw-image folder is unknown.
  [[nodiscard]] bool createController();

  LibKelvoController::IKelvoController& facade();
  /// Takes the instrument down in the safe order described above. The MCU1 control is deleted
  /// only when the board awaits commands; otherwise it stays until this object goes. Idempotent.
  void release();

 private:
  void releaseController();

  std::unique_ptr<LibKelvoController::IMcu1Control> mcu1;
  std::unique_ptr<LibKelvoController::HybridMcu2Control> mcu2;
  std::unique_ptr<LibHal::ICameraControl> camera;
  std::unique_ptr<LibKelvoController::VolpiControl> scanDevice;
  std::optional<boost::filesystem::path> rawImageFolder;
  LibKelvoController::SteadyClock clock;
  ImageProcessing::DarkFieldCorrectorFactory darkFactory;
  ImageProcessing::FlatFieldCorrectorFactory flatFactory;
  ImageProcessing::SaturatedPixelsFactory saturatedFactory;
  std::unique_ptr<ImageProcessing::ChamberStitcher> stitcher;
  std::unique_ptr<LibKelvoController::ImageAcquisition> workflow;
  std::unique_ptr<LibKelvoController::BarcodeScanning> barcodeScanning;
  std::unique_ptr<LibKelvoController::KelvoController> controller;
};

}  // namespace Ondara::Service
