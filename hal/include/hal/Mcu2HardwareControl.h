#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "hal/IMcu2HardwareControl.h"
#include "hal/IMcu2SerialBase.h"
#include "libutils/OwnedThreads.h"

namespace Ondara::LibKelvoController {

/// The MCU2 board driver: every operation of the hardware half over the serial base, each holding
/// the command lock for its whole run, and, once initialised, a monitor task that polls the event
/// register and the housing temperatures and turns them into signals.
///
/// The monitor collects what a poll found while it holds the command lock and emits the signals
/// after releasing it, so their slots may call the driver on the monitor's thread, even `init`
/// (which replaces the monitor: the old one ends when the slot returns, emitting nothing more)
/// or the destructor.
class Mcu2HardwareControl : public virtual IMcu2SerialBase, public virtual IMcu2HardwareControl {
 public:
  /// Takes the port over (when this is the most derived class; otherwise the most derived class
  /// builds the serial base and the port given here is ignored). Sends nothing, starts no task.
  explicit Mcu2HardwareControl(std::unique_ptr<SerialPort> port, Mcu2ControlSettings settings = {});
  /// Switches the status LEDs off and stops the monitor.
  ~Mcu2HardwareControl() override;

  [[nodiscard]] tl::expected<void, std::wstring> init() override;
  [[nodiscard]] tl::expected<void, std::wstring> getStatus() override;
  [[nodiscard]] tl::expected<std::wstring, std::wstring> readBarcode() override;
  [[nodiscard]] tl::expected<void, std::wstring> configureBarcodeScanner(const std::string& commands) override;
  [[nodiscard]] tl::expected<void, std::wstring> setUserRole() override;
  [[nodiscard]] tl::expected<void, std::wstring> setLed(LedCommand command) override;
  [[nodiscard]] tl::expected<void, std::wstring> writeEeprom(std::int32_t address,
                                                             const std::vector<std::int32_t>& words) override;
  [[nodiscard]] tl::expected<std::vector<std::int32_t>, std::wstring> readEeprom(std::int32_t address,
                                                                                 std::uint8_t count) override;
  [[nodiscard]] Temperatures readTemperatures() override;
  [[nodiscard]] tl::expected<void, std::wstring> setFanSpeed(std::uint8_t percent, std::int32_t fan) override;
  [[nodiscard]] tl::expected<std::uint8_t, std::wstring> readFanSpeed(std::int32_t fan) override;
  [[nodiscard]] tl::expected<void, std::wstring> eraseFlash() override;
  [[nodiscard]] tl::expected<std::wstring, std::wstring> getFirmwareVersion() override;
  [[nodiscard]] tl::expected<std::wstring, std::wstring> getSerialNumber() override;

 protected:
  /// Switches the status LEDs off and stops the monitor, once. A class derived from this one calls
  /// it first thing in its destructor, so that the monitor has ended before the object's dynamic
  /// type starts to change.
  void shutDown();

 private:
  /// Signal emissions found by one poll, in the order they are to be made once the lock is free.
  using PendingSignals = std::vector<std::function<void()>>;

  [[nodiscard]] tl::expected<void, std::wstring> startMonitor();
  void stopMonitor();
  void monitorLoop(const LibUtils::StopToken& token);
  /// Waits until the next poll is due and no caller waits for the lock; false on a stop request.
  bool waitForNextPoll(const LibUtils::StopToken& token);
  void poll(PendingSignals& pending);
  void processEvents(const Payload& payload, PendingSignals& pending);
  void checkHousingTemperatures(PendingSignals& pending);

  // Operation bodies, run with the command lock held.
  [[nodiscard]] tl::expected<void, std::wstring> setLedLocked(LedCommand command);
  [[nodiscard]] Temperatures readTemperaturesLocked();
  [[nodiscard]] tl::expected<void, std::wstring> writeEepromAddressLocked(std::int32_t address);
  [[nodiscard]] tl::expected<std::uint32_t, std::wstring> readNumberLocked(Mcu2Command command);

  /// Written by the monitor only (under the command lock).
  std::atomic<std::chrono::steady_clock::time_point> lastCommandTime;
  /// The monitor, a thread of monitorThreads; replaced and taken out under monitorControl, stopped
  /// and joined outside it, so that a slot on the monitor's own thread may call init or the
  /// destructor, and overlapping inits do not race. A monitor that a slot of its own stopped is
  /// joined by the group once it has ended.
  std::mutex monitorControl;
  std::optional<LibUtils::OwnedThreads::Id> monitorTask;
  LibUtils::OwnedThreads monitorThreads;
  bool shutDownDone = false;
};

}  // namespace Ondara::LibKelvoController
