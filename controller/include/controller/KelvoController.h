#pragma once

#include "controller/IKelvoController.h"
#include "controller/KelvoControllerSettings.h"

#include <libutils/StopToken.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Ondara::LibKelvoController {

class IVolpiControl;
class IMcu2Control;
class IImageAcquisition;
class IBarcodeScanning;
class IClock;
class StateMachine;

namespace Impl {
class StateMachineAccess;
}  // namespace Impl

/// The one object through which the programs drive the instrument. It passes requests on to the
/// state machine, keeps each chamber's scan result until a client fetches it, checks a scan
/// request's chamber and channels before anything happens, and turns the asynchronous tilt
/// measurement into a call that waits (bounded) for its reading.
///
/// Threads: any thread may call; the state machine's signals reach the slots on its own threads.
/// The result store's lock is held for the map operation alone, never while the state machine is
/// called, since the state machine's threads call the slots.
class KelvoController : public IKelvoController {
 public:
  /// Builds the state machine over the four parts, with the real InitializationSequence over
  /// (scanDevice, mcu2, workflow) and the steady clock, both owned by the facade.
  KelvoController(IVolpiControl& scanDevice, IMcu2Control& mcu2, IImageAcquisition& workflow,
                  IBarcodeScanning& barcodeScanning);
  /// Over a state machine built elsewhere (tests: fakes, a virtual clock, short settings); the
  /// tilt wait goes through the clock, which must outlive the facade.
  KelvoController(std::unique_ptr<StateMachine> stateMachine, IClock& clock, KelvoControllerSettings settings = {});
  ~KelvoController() override;

  /// Stops the instrument's activity for good, before the drivers are released: the state machine
  /// accepts no request or event any more, a running scan or heat-foil wait is aborted, and its action
  /// threads are joined. Afterwards getState still answers; requests are refused. Idempotent.
  void shutDown();

  [[nodiscard]] tl::expected<void, std::wstring> startInitialization() override;
  [[nodiscard]] tl::expected<void, std::wstring> startScan(StartScanParameters parameters) override;
  [[nodiscard]] tl::expected<InstrumentState, std::wstring> getState() override;
  [[nodiscard]] tl::expected<void, std::wstring> setLayout(RackLayout layout) override;
  [[nodiscard]] tl::expected<std::wstring, std::wstring> getSerialNumber() override;
  [[nodiscard]] tl::expected<void, std::wstring> openTray() override;
  [[nodiscard]] tl::expected<void, std::wstring> closeTray() override;
  [[nodiscard]] tl::expected<std::vector<LedDescription>, std::wstring> getLeds() override;
  [[nodiscard]] tl::expected<ScanResult, std::wstring> getImages(std::wstring chamber) override;
  [[nodiscard]] tl::expected<std::array<std::wstring, 4>, std::wstring> getChipIds() override;
  std::optional<std::wstring> error() override;
  [[nodiscard]] tl::expected<InclinometerData, std::wstring> measureTilt() override;

 private:
  friend class Impl::StateMachineAccess;

  /// A chamber's entry: an empty result while its scan is pending. The stamp tells a pending mark
  /// apart from any later write, so a refused request undoes only its own mark.
  struct ChamberEntry {
    std::optional<ScanResult> result;
    std::uint64_t stamp = 0;
  };
  /// What a chamber held before a scan request marked it pending.
  struct PendingMark {
    std::optional<ChamberEntry> previous;
    std::uint64_t stamp = 0;
  };

  void connectSlots();
  PendingMark markPending(const std::wstring& chamber);
  void undoPendingMark(const std::wstring& chamber, const PendingMark& mark);

  void onScanFinished(const std::wstring& chamber, ScanResult result);
  void onError();
  void onTiltMeasured(std::uint64_t caller, InclinometerData reading);

  const KelvoControllerSettings settings;

  std::mutex imagesMutex;
  std::map<std::wstring, ChamberEntry> chamberImages;
  std::uint64_t lastStamp = 0;

  std::mutex tiltMutex;
  /// The identity given to the last measureTilt call; each call's request carries its own.
  std::uint64_t lastTiltCaller = 0;
  /// The calls that wait for their reading, by identity, with the reading once it has come. A
  /// reading whose call is gone (it gave up or was refused) finds no entry and is dropped.
  std::map<std::uint64_t, std::optional<InclinometerData>> tiltWaits;
  /// Never stopped: the tilt wait waits on its condition, and every reading notifies it.
  const LibUtils::StopToken tiltArrived;

  std::unique_ptr<IClock> ownedClock;
  IClock& clock;
  // Declared last so it goes first: its threads call the slots, which use everything above.
  std::unique_ptr<StateMachine> stateMachine;
};

}  // namespace Ondara::LibKelvoController
