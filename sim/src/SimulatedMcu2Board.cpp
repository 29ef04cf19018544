/*
 * Simulates the MCU2 board, whose reads and writes at fixed command addresses reach status, fans,
 * latched and held event bits, temperature sensors, an EEPROM behind an auto-incrementing pointer,
 * LEDs, firmware and serial parts; resets are counted. A barcode read or a reader configuration
 * can start one YModem transfer at a time. While the transfer exists, receivesStream reports true
 * and incoming bytes go to onStreamByte. The transfer ends when it stops running or after
 * settings.transferIdleTimeout without a byte. Test-side methods take lockState, and
 * waitUntilNoTransfer waits on transferEnded, which endTransfer signals.
 */
#include "sim/SimulatedMcu2Board.h"

#include <cmath>

#include "SimulatedYModemReceiver.h"
#include "SimulatedYModemSender.h"

namespace Ondara::Sim {

namespace {

// Function codes, reply codes and commands of the board protocol.
enum FunctionCode : std::uint8_t { read = 6, write = 7, reset = 15 };
enum ReplyCode : std::uint8_t { successWithData = 1, success = 2, noSuccessWithoutMessage = 8, comError = 15 };
namespace command {
enum : std::uint32_t {
  status = 0x01,
  userRole = 0x02,
  eraseFlash = 0x06,
  fanSpeed = 0x10,
  events = 0x20,
  temperature = 0x40,
  eepromAddress = 0x50,
  eepromData = 0x51,
  readBarcode = 0x100,
  configureBarcodeReader = 0x101,
  led = 0x201,
  firmwareMajor = 0x1001,
  serialNumber0 = 0x1005,
};
}  // namespace command
constexpr std::size_t fanCount = 2;
constexpr std::size_t sensorCount = 4;
constexpr std::size_t ledCount = 3;
// Temperatures are raw sixteenths of a degree: 25 degrees is 400.
constexpr std::uint16_t roomTemperature = 25 * 16;
constexpr std::uint16_t housingTemperature = 30 * 16;

// Name under which barcode content is sent to the host.
const char* const barcodeFile = "barcode.txt";

}  // namespace

tl::expected<std::unique_ptr<SimulatedMcu2Board>, std::wstring> SimulatedMcu2Board::create(
    SimulatedMcu2BoardSettings settings, std::unique_ptr<PseudoTerminal> terminal) {
  if (!terminal) {
    auto opened = PseudoTerminal::open();
    if (!opened) return tl::make_unexpected(opened.error());
    terminal = std::move(*opened);
  }
  std::unique_ptr<SimulatedMcu2Board> board(new SimulatedMcu2Board(std::move(terminal), settings));
  // A failed start destroys the board, and its destructor calls stop.
  if (auto started = board->start(); !started) return tl::make_unexpected(started.error());
  return board;
}

SimulatedMcu2Board::SimulatedMcu2Board(std::unique_ptr<PseudoTerminal> terminal, SimulatedMcu2BoardSettings settings)
    : SimulatedBoard(std::move(terminal), settings.line), settings(settings), eeprom(eepromWords, 0) {
  // Sensors 0 and 1 start at 25 degrees, sensors 2 and 3 at 30.
  temperatures = {roomTemperature, roomTemperature, housingTemperature, housingTemperature};
}

SimulatedMcu2Board::~SimulatedMcu2Board() { stop(); }

// ---- Test-side operations --------------------------------------------------------------------

void SimulatedMcu2Board::setStatus(std::uint8_t value) {
  const auto guard = lockState();
  statusValue = value;
}

void SimulatedMcu2Board::raiseEvents(std::uint8_t bits) {
  const auto guard = lockState();
  // Raised bits stay latched until the host reads events or resets the board.
  latchedEvents |= bits;
}

void SimulatedMcu2Board::holdEvents(std::uint8_t bits) {
  const auto guard = lockState();
  // Held bits replace the previous set and are reported on every events read until changed.
  heldEvents = bits;
}

void SimulatedMcu2Board::setTemperatureRaw(std::size_t sensor, std::uint16_t raw) {
  const auto guard = lockState();
  // at throws std::out_of_range for a sensor index outside the stored sensors.
  temperatures.at(sensor) = raw;
}

void SimulatedMcu2Board::setTemperature(std::size_t sensor, float celsius) {
  // Example: 37.5 degrees gives lround(600.0) = 600.
  setTemperatureRaw(sensor, static_cast<std::uint16_t>(std::lround(celsius * 16.0F)));
}

void SimulatedMcu2Board::setFanSpeed(std::size_t fan, std::uint8_t percent) {
  const auto guard = lockState();
  fans.at(fan) = percent;
}

std::uint8_t SimulatedMcu2Board::fanSpeed(std::size_t fan) const {
  const auto guard = lockState();
  return fans.at(fan);
}

std::array<std::uint8_t, 3> SimulatedMcu2Board::leds() const {
  const auto guard = lockState();
  return ledValues;
}

std::vector<std::pair<std::uint32_t, std::uint8_t>> SimulatedMcu2Board::ledWrites() const {
  const auto guard = lockState();
  // Returns a copy, in write order, of every LED write as an (LED index, value) pair.
  return ledHistory;
}

std::int32_t SimulatedMcu2Board::eepromWord(std::size_t address) const {
  const auto guard = lockState();
  return eeprom.at(address);
}

void SimulatedMcu2Board::setEepromWord(std::size_t address, std::int32_t word) {
  const auto guard = lockState();
  eeprom.at(address) = word;
}

unsigned SimulatedMcu2Board::flashErasures() const {
  const auto guard = lockState();
  return erasures;
}

std::uint32_t SimulatedMcu2Board::userRole() const {
  const auto guard = lockState();
  return role;
}

unsigned SimulatedMcu2Board::resets() const {
  const auto guard = lockState();
  return resetCount;
}

void SimulatedMcu2Board::setFirmwareVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t patch) {
  const auto guard = lockState();
  firmware = {major, minor, patch};
}

void SimulatedMcu2Board::setSerialNumberParts(std::array<std::uint32_t, 4> parts) {
  const auto guard = lockState();
  serialParts = parts;
}

void SimulatedMcu2Board::queueBarcode(std::string content) {
  const auto guard = lockState();
  barcodes.push_back(std::move(content));
}

void SimulatedMcu2Board::setBarcodeSource(BarcodeSource source) {
  const auto guard = lockState();
  barcodeSource = std::move(source);
}

std::vector<SimulatedMcu2Board::ReceivedFile> SimulatedMcu2Board::receivedFiles() const {
  const auto guard = lockState();
  return files;
}

void SimulatedMcu2Board::addTransferFault(TransferFault fault) {
  const auto guard = lockState();
  transferFaults.push_back(std::move(fault));
}

void SimulatedMcu2Board::clearTransferFaults() {
  const auto guard = lockState();
  transferFaults.clear();
}

bool SimulatedMcu2Board::transferRunning() const {
  const auto guard = lockState();
  return transfer != nullptr;
}

bool SimulatedMcu2Board::waitUntilNoTransfer(std::chrono::milliseconds timeout) const {
  auto guard = lockState();
  // endTransfer notifies transferEnded; the predicate covers spurious wakeups and a transfer that
  // is already gone.
  return transferEnded.wait_for(guard, timeout, [this] { return transfer == nullptr; });
}

// ---- Frames ----------------------------------------------------------------------------------

void SimulatedMcu2Board::answer(const RequestContext& context, std::uint8_t replyCode, std::uint32_t value,
                                Clock::duration delay) {
  BoardFrame frame;
  frame.functionCode = context.request.functionCode;
  frame.replyCode = replyCode;
  frame.address = context.request.address;
  frame.value = value;
  // A nonzero delay holds the reply back; eraseFlash uses it to take settings.eraseDuration.
  reply(context, frame, delay);
}

void SimulatedMcu2Board::onCorruptRequest(const std::vector<std::uint8_t>& bytes) {
  // One ComError frame; this board sends no second one.
  BoardFrame complaint;
  // The function code is the high nibble of the first byte, so 0x6A gives 6. The buffer must not
  // be empty.
  complaint.functionCode = static_cast<std::uint8_t>(bytes.front() >> 4);
  complaint.replyCode = comError;
  Fault single = Fault::reply(comError, 0, false);
  // The complaint doubles as its own request context and carries the single reply fault built
  // above.
  reply(RequestContext{complaint, {single}}, complaint);
}

void SimulatedMcu2Board::onRequest(const RequestContext& context) {
  switch (context.request.functionCode) {
    case read: onRead(context); break;
    case write: onWrite(context); break;
    case reset:
      // A reset clears latched events only; held events, a running transfer, the EEPROM and the
      // fans stay as they were.
      ++resetCount;
      latchedEvents = 0;
      answer(context, success);
      break;
    // Unknown function codes are refused without a message.
    default: answer(context, noSuccessWithoutMessage); break;
  }
}

void SimulatedMcu2Board::onRead(const RequestContext& context) {
  const std::uint32_t address = context.request.address;
  if (address == command::status) {
    answer(context, successWithData, statusValue);
  } else if (address >= command::fanSpeed && address < command::fanSpeed + fanCount) {
    answer(context, successWithData, fans[address - command::fanSpeed]);
  } else if (address == command::events) {
    // Reading events clears the latched bits: latched 0x03 and held 0x04 answer 0x07, and the next
    // read answers 0x04.
    const std::uint8_t bits = latchedEvents | heldEvents;
    latchedEvents = 0;
    answer(context, successWithData, bits);
  } else if (address >= command::temperature && address < command::temperature + sensorCount) {
    answer(context, successWithData, temperatures[address - command::temperature]);
  } else if (address == command::eepromData && eepromPointer < eeprom.size()) {
    // Each data read advances the pointer; past the last word the read fails like an unknown
    // address.
    answer(context, successWithData, static_cast<std::uint32_t>(eeprom[eepromPointer++]));
  } else if (address == command::readBarcode) {
    onReadBarcode(context);
  } else if (address >= command::firmwareMajor && address < command::firmwareMajor + firmware.size()) {
    answer(context, successWithData, firmware[address - command::firmwareMajor]);
  } else if (address >= command::serialNumber0 && address < command::serialNumber0 + serialParts.size()) {
    answer(context, successWithData, serialParts[address - command::serialNumber0]);
  } else {
    answer(context, noSuccessWithoutMessage);
  }
}

void SimulatedMcu2Board::onWrite(const RequestContext& context) {
  const std::uint32_t address = context.request.address;
  const std::uint32_t value = context.request.value;
  if (address == command::userRole) {
    role = value;
    answer(context, success);
  } else if (address == command::eraseFlash) {
    ++erasures;
    answer(context, success, 0, settings.eraseDuration);
  } else if (address >= command::fanSpeed && address < command::fanSpeed + fanCount && value <= 100) {
    fans[address - command::fanSpeed] = static_cast<std::uint8_t>(value);
    answer(context, success);
  } else if (address == command::eepromAddress) {
    // The pointer is stored unchecked; a pointer at or past the EEPROM size shows only as failing
    // data reads and writes.
    eepromPointer = value;
    answer(context, success);
  } else if (address == command::eepromData && eepromPointer < eeprom.size()) {
    eeprom[eepromPointer++] = static_cast<std::int32_t>(value);
    answer(context, success);
  } else if (address == command::configureBarcodeReader) {
    onConfigureBarcodeReader(context);
  } else if (address >= command::led && address < command::led + ledCount) {
    ledValues[address - command::led] = static_cast<std::uint8_t>(value);
    // Each write is logged, even one repeating the current value.
    ledHistory.emplace_back(address - command::led, static_cast<std::uint8_t>(value));
    answer(context, success);
  } else {
    answer(context, noSuccessWithoutMessage);
  }
}

// ---- Barcode reader and transfers ------------------------------------------------------------

bool SimulatedMcu2Board::replyAnnouncesTransfer(const RequestContext& context, std::uint8_t replyCode) {
  for (const Fault& fault : context.faults) {
    switch (fault.kind) {
      case Fault::Kind::noReply:
      case Fault::Kind::silence:
      case Fault::Kind::closeLine:
      case Fault::Kind::badCrc:
      case Fault::Kind::wrongFunctionCode: return false;
      case Fault::Kind::replyCode:
        if (fault.code != replyCode) return false;
        break;
      default: break;
    }
  }
  return true;
}

void SimulatedMcu2Board::onReadBarcode(const RequestContext& context) {
  // A barcode source overrides the queue; the queue is only peeked here.
  const std::optional<std::string> seen = barcodeSource      ? barcodeSource()
                                          : barcodes.empty() ? std::nullopt
                                                             : std::optional<std::string>(barcodes.front());
  // No barcode, or a transfer already running, gives a plain success without a length.
  if (!seen || transfer) {
    answer(context, success);
    return;
  }
  const std::string content = *seen;
  // The value announces the content length: content ABC gives 3.
  answer(context, successWithData, static_cast<std::uint32_t>(content.size()));
  if (!replyAnnouncesTransfer(context, successWithData)) return;
  // The queued barcode is consumed only once its announcement goes out intact, so a faulted reply
  // leaves it for the next read.
  if (!barcodeSource) barcodes.pop_front();
  TransferLine& line = *this;
  startTransfer(std::make_unique<SimulatedYModemSender>(line, transferFaults, barcodeFile,
                                                        std::vector<std::uint8_t>(content.begin(), content.end())));
}

void SimulatedMcu2Board::onConfigureBarcodeReader(const RequestContext& context) {
  answer(context, success);
  // The receiver starts only after an intact success reply and only when no transfer runs.
  if (!replyAnnouncesTransfer(context, success) || transfer) return;
  TransferLine& line = *this;
  auto receiver = std::make_unique<SimulatedYModemReceiver>(line, transferFaults);
  SimulatedYModemReceiver& started = *receiver;
  startTransfer(std::move(receiver));
  // startTransfer can end the transfer at once, which leaves transfer null; begin is then never
  // called.
  if (!transfer) return;
  // This is set after startTransfer, which clears receiving, so that endTransfer can collect the
  // file from this receiver.
  receiving = &started;
  started.begin();
}

void SimulatedMcu2Board::startTransfer(std::unique_ptr<SimulatedTransfer> next) {
  transfer = std::move(next);
  receiving = nullptr;
  // The idle timer is armed before the command-reply point, so a transfer that stays silent there
  // still expires.
  keepTransferAlive();
  // A hang-up or silence set for the moment the command has been answered.
  transfer->reachCommandReply();
  if (!transfer->running()) endTransfer();
}

void SimulatedMcu2Board::keepTransferAlive() {
  // Cancelling the previous expiry keeps a single timer pending, and each byte pushes the deadline
  // back by the full timeout.
  if (idleExpiry != 0) cancel(idleExpiry);
  idleExpiry = schedule(settings.transferIdleTimeout, [this] {
    // Cleared before endTransfer so that it does not cancel the event that is firing.
    idleExpiry = 0;
    endTransfer();
  });
}

void SimulatedMcu2Board::endTransfer() {
  if (idleExpiry != 0) cancel(idleExpiry);
  idleExpiry = 0;
  // Only a receiver that produced a file adds to files; sender transfers add nothing.
  if (receiving && receiving->file())
    files.push_back(ReceivedFile{receiving->file()->name, receiving->file()->content});
  receiving = nullptr;
  transfer.reset();
  transferEnded.notify_all();
}

bool SimulatedMcu2Board::receivesStream() const { return transfer != nullptr; }

void SimulatedMcu2Board::onStreamByte(std::uint8_t byte) {
  keepTransferAlive();
  // A transfer that finishes on this byte is ended at once rather than at the idle timeout.
  transfer->receive(byte);
  if (!transfer->running()) endTransfer();
}

// These TransferLine hooks let transfers send bytes and hang up through the board's own line.
void SimulatedMcu2Board::sendBytes(std::vector<std::uint8_t> bytes, std::chrono::milliseconds delay) {
  transmit(std::move(bytes), delay);
}

void SimulatedMcu2Board::hangUp() { closeLineLocked(); }

}  // namespace Ondara::Sim
