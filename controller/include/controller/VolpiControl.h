#pragma once

#include "controller/IClock.h"
#include "controller/IVolpiControl.h"
#include "controller/SteadyClock.h"

#include <hal/ICameraControl.h>
#include <hal/IMcu1Control.h>
#include <libutils/CallGate.h>
#include <libutils/OwnedThread.h>

#include <boost/signals2/connection.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Ondara::LibKelvoController {

/// The scan device over an MCU1 control and a camera, both borrowed: they must outlive it.
///
/// It answers the board's reports on the board's threads, each by whose it is: a tile's end names
/// the action that startScan started, and a failure of the board itself is passed on as such. A
/// failed move is repeated once, on a thread of the scan device's own that it stops and joins when
/// it goes; its slots are closed before it goes, so the board may outlive it.
class VolpiControl : public IVolpiControl {
 public:
  VolpiControl(IMcu1Control& mcu1, LibHal::ICameraControl& camera);
  /// With the clock through which the repetition thread waits for work.
  VolpiControl(IMcu1Control& mcu1, LibHal::ICameraControl& camera, IClock& clock);
  /// Closes the slots, then stops and joins the repetition thread (waiting for a repetition's
  /// board call under way). May be called from a receiver of the scan device's own signals.
  ~VolpiControl() override;

  [[nodiscard]] tl::expected<void, std::wstring> initialize(const Mcu1Configuration& configuration,
                                                            bool hardReset) override;
  [[nodiscard]] tl::expected<void, std::wstring> moveTo(AxisValues<std::int32_t> position, bool variant) override;
  [[nodiscard]] tl::expected<void, std::wstring> prepareScan(const AcquisitionSequence& sequence) override;
  [[nodiscard]] tl::expected<ScanActionId, std::wstring> startScan(ScanPosition position,
                                                                   AcquisitionSequence sequence) override;
  [[nodiscard]] tl::expected<std::wstring, std::wstring> getSerialNumber() override;
  [[nodiscard]] tl::expected<ImageProcessing::Image, std::wstring> acquireImage() override;
  [[nodiscard]] tl::expected<std::vector<ImageProcessing::Point>, std::wstring> getHotPixels() override;
  ScanSettings getSettings() override;
  [[nodiscard]] tl::expected<LifetimeTotals, std::wstring> getLifetimeTotals() override;
  [[nodiscard]] tl::expected<void, std::wstring> updateLifetimeValues() override;
  [[nodiscard]] tl::expected<InclinometerData, std::wstring> measureInclination() override;
  [[nodiscard]] tl::expected<LedMeasurements, std::wstring> measureLeds() override;
  [[nodiscard]] tl::expected<void, std::wstring> abort() override;
  [[nodiscard]] tl::expected<float, std::wstring> getHeatsinkTemperature() override;
  [[nodiscard]] tl::expected<void, HeatfoilCheckError> checkHeatfoilTemperature() override;

 private:
  void connectSlots();
  /// Every report of the board, by whose it is.
  void onMcu1Report(const Mcu1Report& report);
  void onMcu1ScanEnded(ScanActionId action, const std::optional<std::wstring>& failure);
  void onMcu1MoveFinished();
  /// A move's failure or a failure of the board itself.
  void onMcu1Error(ScanDeviceReport::Source source, const std::wstring& text);
  [[nodiscard]] tl::expected<ImageStack, std::wstring> assembleImageStack(
      std::vector<ImageProcessing::Image> pictures) const;
  /// The body of the repetition thread: waits for a requested repetition and runs it.
  void repeatMoves(const LibUtils::StopToken& token);
  void retryMoveTo();

  IMcu1Control& mcu1;
  LibHal::ICameraControl& camera;
  SteadyClock steadyClock;
  IClock& clock;

  // Written by the operations on their callers' threads and read by the slots on the board's
  // threads; never held across a board or camera call or an emission.
  mutable std::mutex mutex;
  AcquisitionSequence currentSequence;
  bool moving = false;
  bool retryArmed = false;
  // A failure of the move under way awaits its repetition on the repetition thread.
  bool retryRequested = false;
  AxisValues<std::int32_t> lastMovePosition;
  bool lastMoveVariant = false;

  // Shared with the slots, so a slot that the board starts while this object goes finds it closed.
  std::shared_ptr<LibUtils::CallGate> gate;
  boost::signals2::scoped_connection reportConnection;
  // Last: started once everything it reads exists, stopped first.
  LibUtils::OwnedThread repetitionThread;
};

}  // namespace Ondara::LibKelvoController
