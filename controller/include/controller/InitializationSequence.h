#pragma once

#include "controller/IImageAcquisition.h"
#include "controller/IInitializationSequence.h"
#include "controller/IVolpiControl.h"

#include <hal/IMcu2Control.h>

#include <string>

namespace Ondara::LibKelvoController {

/// Brings the instrument from power-on to a state in which it can scan: resets and checks MCU2,
/// reads the setting files and the LED calibration pictures through MCU2's file side, configures
/// the scan workflow, hands the settings to MCU2 and to the scan device (which hard-resets MCU1
/// and starts the camera) and keeps the instrument's serial number.
///
/// A run is strictly sequential on its caller's thread; the first failing step ends it and its
/// text is the result, unchanged. The caller's stop ends a run before its next step, and ends the
/// waits of the workflow's configuration. A failed run undoes nothing and leaves the serial number
/// as it was. The owner makes sure that two runs never overlap.
class InitializationSequence : public IInitializationSequence {
 public:
  /// Keeps the three references; calls nothing.
  InitializationSequence(IVolpiControl& scanDevice, IMcu2Control& mcu2, IImageAcquisition& workflow);

  [[nodiscard]] tl::expected<void, std::wstring> run(const LibUtils::StopToken& stop) override;
  /// The serial number that the last successful run read; empty before.
  std::wstring getSerialNumber() const override;

 private:
  [[nodiscard]] tl::expected<void, std::wstring> configureStitching(const LibUtils::StopToken& stop);
  [[nodiscard]] tl::expected<void, std::wstring> configureFlatField(const LibUtils::StopToken& stop);
  [[nodiscard]] tl::expected<void, std::wstring> distributeInstrumentSettings();
  [[nodiscard]] tl::expected<void, std::wstring> configureHotPixels(const LibUtils::StopToken& stop);
  [[nodiscard]] tl::expected<void, std::wstring> readSerialNumber();

  IVolpiControl& scanDevice;
  IMcu2Control& mcu2;
  IImageAcquisition& workflow;
  std::wstring serialNumber;
};

}  // namespace Ondara::LibKelvoController
