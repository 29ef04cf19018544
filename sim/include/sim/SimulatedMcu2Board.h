#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/SimulatedBoard.h"
#include "sim/TransferFault.h"
#include "sim/TransferLine.h"

namespace Ondara::Sim {

class SimulatedTransfer;
class SimulatedYModemReceiver;

struct SimulatedMcu2BoardSettings {
  SimulatedBoardSettings line;
  /// How long erasing the flash takes before the board answers.
  std::chrono::milliseconds eraseDuration{20};
  /// A file transfer that hears nothing from the driver for this long is abandoned, and the board
  /// takes frames again.
  std::chrono::milliseconds transferIdleTimeout{1000};
};

/// The MCU2 board: status, user role, fans, event register, temperature sensors, status LEDs,
/// EEPROM, flash, firmware version, serial number, reset, and the barcode reader, whose readings
/// go to the driver as "barcode.txt" and whose configuration comes from it as
/// "barcode_commands.txt", both by YModem on the same line. Frame faults come from the rules of
/// SimulatedBoard, transfer faults from addTransferFault; values are shaped with the setters.
class SimulatedMcu2Board : public SimulatedBoard, private TransferLine {
 public:
  struct ReceivedFile {
    std::string name;
    std::vector<std::uint8_t> content;
  };
  static constexpr std::size_t eepromWords = 1024;

  /// The board on a new pseudo-terminal, or on the one given (opened before, so that its path
  /// can be published before any board thread runs).
  [[nodiscard]] static tl::expected<std::unique_ptr<SimulatedMcu2Board>, std::wstring> create(
      SimulatedMcu2BoardSettings settings = {}, std::unique_ptr<PseudoTerminal> terminal = nullptr);
  ~SimulatedMcu2Board() override;

  void setStatus(std::uint8_t status);
  /// Events reported by the next read of the event register, then cleared.
  void raiseEvents(std::uint8_t bits);
  /// Events reported by every read of the event register until they are held no more.
  void holdEvents(std::uint8_t bits);
  /// The raw reading of a sensor (sixteenths of a degree; 0x0FFF marks an invalid reading).
  void setTemperatureRaw(std::size_t sensor, std::uint16_t raw);
  void setTemperature(std::size_t sensor, float celsius);
  void setFanSpeed(std::size_t fan, std::uint8_t percent);
  std::uint8_t fanSpeed(std::size_t fan) const;
  std::array<std::uint8_t, 3> leds() const;
  /// Every LED write, in order: the LED index and the value.
  std::vector<std::pair<std::uint32_t, std::uint8_t>> ledWrites() const;
  std::int32_t eepromWord(std::size_t address) const;
  void setEepromWord(std::size_t address, std::int32_t word);
  unsigned flashErasures() const;
  std::uint32_t userRole() const;
  unsigned resets() const;
  void setFirmwareVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t patch);
  /// The registers SerialNumber0 to SerialNumber3 (0x1005 to 0x1008).
  void setSerialNumberParts(std::array<std::uint32_t, 4> parts);

  /// The next barcode reading; without one the board answers that it saw none.
  void queueBarcode(std::string content);
  /// What the reader sees: asked at every reading in place of the queued readings, nothing
  /// meaning no barcode. Called on the board's thread with its lock held, so it must not call
  /// the board. An empty source brings the queue back.
  using BarcodeSource = std::function<std::optional<std::string>()>;
  void setBarcodeSource(BarcodeSource source);
  /// Every file received completely.
  std::vector<ReceivedFile> receivedFiles() const;
  /// Applies to every transfer from now on.
  void addTransferFault(TransferFault fault);
  void clearTransferFaults();
  bool transferRunning() const;
  /// Waits (bounded) until no transfer runs; true when none does.
  bool waitUntilNoTransfer(std::chrono::milliseconds timeout) const;

 protected:
  SimulatedMcu2Board(std::unique_ptr<PseudoTerminal> terminal, SimulatedMcu2BoardSettings settings);
  void onRequest(const RequestContext& context) override;
  void onCorruptRequest(const std::vector<std::uint8_t>& bytes) override;
  bool receivesStream() const override;
  void onStreamByte(std::uint8_t byte) override;

 private:
  void sendBytes(std::vector<std::uint8_t> bytes, std::chrono::milliseconds delay) override;
  void hangUp() override;

  void answer(const RequestContext& context, std::uint8_t replyCode, std::uint32_t value = 0,
              Clock::duration delay = {});
  void onRead(const RequestContext& context);
  void onWrite(const RequestContext& context);
  void onReadBarcode(const RequestContext& context);
  void onConfigureBarcodeReader(const RequestContext& context);
  /// Whether the reply reaches the driver unspoiled with this code, so that a transfer follows it.
  static bool replyAnnouncesTransfer(const RequestContext& context, std::uint8_t replyCode);
  void startTransfer(std::unique_ptr<SimulatedTransfer> transfer);
  void keepTransferAlive();
  void endTransfer();

  const SimulatedMcu2BoardSettings settings;
  std::uint8_t statusValue = 1;
  std::uint32_t role = 0;
  std::uint8_t latchedEvents = 0;
  std::uint8_t heldEvents = 0;
  std::array<std::uint16_t, 4> temperatures{};
  std::array<std::uint8_t, 2> fans{};
  std::array<std::uint8_t, 3> ledValues{};
  std::vector<std::pair<std::uint32_t, std::uint8_t>> ledHistory;
  std::vector<std::int32_t> eeprom;
  std::uint32_t eepromPointer = 0;
  unsigned erasures = 0;
  unsigned resetCount = 0;
  std::array<std::uint32_t, 3> firmware{1, 0, 2};
  std::array<std::uint32_t, 4> serialParts{6, 345, 0, 12};
  std::deque<std::string> barcodes;
  BarcodeSource barcodeSource;
  std::vector<ReceivedFile> files;
  std::vector<TransferFault> transferFaults;
  std::unique_ptr<SimulatedTransfer> transfer;
  /// Signalled when a transfer ends.
  mutable std::condition_variable transferEnded;
  SimulatedYModemReceiver* receiving = nullptr;  // the running transfer when the board receives
  EventId idleExpiry = 0;
};

}  // namespace Ondara::Sim
