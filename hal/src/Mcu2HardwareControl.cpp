/*
 * Drives the MCU2 board over a serial port: LEDs, EEPROM, temperature sensors, fans, flash erase,
 * firmware and serial number readout, status, and a barcode scanner reached through YModem file
 * transfers. Each public request takes the command lock via lockForCommand, then calls
 * writeCommand or readCommand; the *Locked helpers expect that lock to be held already. init
 * resets the board with the monitor stopped, starts a new background monitor, and then checks
 * firmware, serial number and status. The monitor polls events and housing temperatures under the
 * same lock, queues the resulting signals and emits them only after releasing it.
 */
#include "hal/Mcu2HardwareControl.h"

#include <cwchar>
#include <system_error>
#include <thread>
#include <utility>

#include "hal/CheckVersion.h"
#include "hal/McuRequestHelpers.h"
#include "hal/YModem.h"
#include "libutils/ChannelLogger.h"
#include "libutils/Text.h"

namespace Ondara::LibKelvoController {

namespace Log = LibUtils::Log;

namespace {

const Log::ChannelLogger logger{&Log::log, Log::mcu2};

// Lowest firmware accepted by init through checkVersion.
const wchar_t* const requiredFirmware = L"1.0.2";
// File names handed to the YModem transfers for the barcode readout and for the scanner
// configuration.
const char* const barcodeFile = "barcode.txt";
const char* const barcodeCommandsFile = "barcode_commands.txt";
/// A reply with code 2 where the command's value was expected.
const wchar_t* const noDataText = L"No data in the reply";

// Bit layout of the last byte of an Events reply: bit 0 short press, bit 1 eject, bit 2 hatch,
// bits 3 to 6 the four voltage alerts.
constexpr std::uint8_t shortPressBit = 0x01;
constexpr std::uint8_t ejectBit = 0x02;
constexpr std::uint8_t hatchBit = 0x04;
constexpr int firstVoltageBit = 3;
constexpr int lastVoltageBit = 6;
// A raw sensor value equal to this marks a failed readout instead of a temperature.
constexpr std::uint16_t invalidTemperature = 0x0FFF;
// Each raw step is a sixteenth of a degree: raw 400 gives 25.0.
constexpr float degreesPerStep = 0.0625F;
// Bytes in a reply that carries data; shorter replies are treated as having no value.
constexpr std::size_t fullPayload = 4;
// Number of LEDs that setLedLocked switches off before setting one.
constexpr std::int32_t ledCount = 3;
// Indices into Temperatures of the sensors checked against the housing limits on every poll.
constexpr int housingSensors[] = {2, 3};

// Prints the bit pattern as unsigned, so -1 is shown as 4294967295.
std::wstring unsignedText(std::int32_t value) { return std::to_wstring(static_cast<std::uint32_t>(value)); }

}  // namespace

// lastCommandTime starts at construction, so the first poll waits a full monitorPeriod.
Mcu2HardwareControl::Mcu2HardwareControl(std::unique_ptr<SerialPort> port, Mcu2ControlSettings settings)
    : IMcu2SerialBase(std::move(port), std::move(settings)), lastCommandTime(std::chrono::steady_clock::now()) {}

// shutDown is guarded by shutDownDone, so an earlier explicit call means no second LED command
// here.
Mcu2HardwareControl::~Mcu2HardwareControl() { shutDown(); }

void Mcu2HardwareControl::shutDown() {
  if (shutDownDone) return;
  shutDownDone = true;
  // setLed switches every LED off and then writes 0 to LED 1, so none stays lit; a failure is only
  // logged and the shutdown goes on.
  if (auto off = setLed(LedCommand{1, 0}); !off) logger(L"Failed to switch off the Leds: " + off.error(), Log::error);
  logger(L"Bye bye MCU2", Log::info);
  // The LED command runs before the monitor stops, so it waits on the command lock for any poll in
  // progress.
  stopMonitor();
  // Also a monitor that a slot of its own stopped, unless this is that monitor's thread.
  monitorThreads.stopAll();
}

// ---- Initialisation and monitor --------------------------------------------------------------

tl::expected<void, std::wstring> Mcu2HardwareControl::init() {
  // The monitor is stopped first so that no poll exchange can interleave with the reset.
  stopMonitor();
  {
    // The monitor is stopped; the lock keeps any other caller's exchange off the line meanwhile.
    const auto guard = lockForCommand();
    // The reset gets its own time-out, timing.resetTimeout; a failed reset returns with the
    // monitor left stopped.
    auto reset = executeCommand(McuFunctionCode::reset, 0, McuFrame::toValueBytes(0), timing.resetTimeout);
    if (!reset) return tl::make_unexpected(reset.error());
  }
  // From here on a failing step returns its error but leaves the new monitor running.
  if (auto started = startMonitor(); !started) return started;

  auto version = getFirmwareVersion();
  if (!version) return tl::make_unexpected(version.error());
  logger(L"MCU2 firmware version: " + *version, Log::info);
  // The version is built from the major, minor and patch numbers, e.g. "1.0.2", and compared with
  // requiredFirmware.
  if (auto supported = checkVersion(*version, requiredFirmware); !supported) return supported;

  auto serialNumber = getSerialNumber();
  if (!serialNumber) return tl::make_unexpected(serialNumber.error());
  logger(L"MCU2 serial number: " + *serialNumber, Log::debug);

  if (auto status = getStatus(); !status) return status;
  // After a good status all LEDs are switched off and LED 2 is set to 0xBB; this result is the
  // result of init.
  return setLed(LedCommand{2, 0xBB});
}

tl::expected<void, std::wstring> Mcu2HardwareControl::startMonitor() {
  // started stays empty when the start is refused, and the exchange below then clears monitorTask.
  std::optional<LibUtils::OwnedThreads::Id> started;
  try {
    // Nothing once the control is shutting down.
    started = monitorThreads.start([this](const LibUtils::StopToken& token) { monitorLoop(token); });
  } catch (const std::system_error& error) {
    return tl::make_unexpected(L"Failed to start the MCU2 monitor: " + LibUtils::toWStringLenient(error.what()));
  }
  std::optional<LibUtils::OwnedThreads::Id> replaced;
  {
    std::lock_guard<std::mutex> control(monitorControl);
    // Swapping under monitorControl keeps stopMonitor and a concurrent start from both claiming
    // the same task id.
    replaced = std::exchange(monitorTask, started);
  }
  // A monitor that an overlapping init started in between; stopped outside the lock like below.
  if (replaced) monitorThreads.stop(*replaced);
  return {};
}

void Mcu2HardwareControl::stopMonitor() {
  std::optional<LibUtils::OwnedThreads::Id> stopped;
  {
    std::lock_guard<std::mutex> control(monitorControl);
    stopped = std::exchange(monitorTask, std::nullopt);
  }
  // Joined outside the lock: the caller may be a slot on the monitor's own thread, and then the
  // stop takes effect when the slot returns.
  if (stopped) monitorThreads.stop(*stopped);
}

// Runs on the monitor thread until a stop is requested. Each round waits, then polls while holding
// lock and collects signals in pending; those signals are emitted only after the lock is released.
void Mcu2HardwareControl::monitorLoop(const LibUtils::StopToken& token) {
  while (waitForNextPoll(token)) {
    PendingSignals pending;
    try {
      {
        std::lock_guard<std::mutex> guard(lock);
        // Set under the lock so that waitForNextPoll measures the next period from the start of
        // this poll.
        lastCommandTime = std::chrono::steady_clock::now();
        // Checked after the lock is taken, because a stop may have arrived while waiting for it.
        if (token.stopRequested()) return;
        poll(pending);
      }
      // Slots may call the driver, which takes the lock again, and may stop this monitor or
      // destroy the driver: after a stop request nothing of the driver is touched any more.
      for (const auto& emit : pending) {
        if (token.stopRequested()) return;
        emit();
      }
    } catch (const std::exception& exception) {
      if (token.stopRequested()) return;
      // Nothing may end the task unseen; the next poll comes as usual.
      logger(L"MCU2 monitor poll failed: " + LibUtils::toWStringLenient(exception.what()), Log::error);
    }
  }
}

// Returns true when a poll is due, which means monitorPeriod has passed since lastCommandTime and
// no caller is waiting for the lock. It sleeps in monitorSleep steps; with a 1 s period and 100 ms
// steps, an idle line is polled about once a second. It returns false once a stop is requested or
// token.sleepFor returns false.
bool Mcu2HardwareControl::waitForNextPoll(const LibUtils::StopToken& token) {
  // Callers waiting for the lock go first: a poll on a silent board holds the lock for many
  // time-outs, and the next one would otherwise take it again at once.
  while (!token.stopRequested() &&
         (std::chrono::steady_clock::now() - lastCommandTime.load() < timing.monitorPeriod || callersWaiting())) {
    if (!token.sleepFor(timing.monitorSleep)) return false;
  }
  return !token.stopRequested();
}

// Called with lock held. A failed Events read queues monitorError with its error text; the
// temperatures are checked in either case.
void Mcu2HardwareControl::poll(PendingSignals& pending) {
  auto events = readCommand(Mcu2Command::Events, L"");
  if (events) {
    processEvents(*events, pending);
  } else {
    pending.emplace_back([this, error = events.error()] { monitorError(error); });
  }
  checkHousingTemperatures(pending);
}

// Only the last payload byte holds event bits. Example: 0x0A sets bits 1 and 3, queueing
// ejectPressed and then voltageAlert with alert 0; a short press is only logged.
void Mcu2HardwareControl::processEvents(const Payload& payload, PendingSignals& pending) {
  // A reply without data carries no events.
  if (payload.size() < fullPayload) return;
  const std::uint8_t bits = payload.back();
  if ((bits & shortPressBit) != 0) logger(L"Ignored eject short press!", Log::debug);
  if ((bits & ejectBit) != 0) pending.emplace_back([this] { ejectPressed(); });
  if ((bits & hatchBit) != 0) pending.emplace_back([this] { hatchOpened(); });
  for (int bit = firstVoltageBit; bit <= lastVoltageBit; ++bit) {
    if ((bits & (1U << bit)) != 0) {
      // Bits 3 to 6 map to VoltageAlert values 0 to 3.
      pending.emplace_back([this, alert = static_cast<VoltageAlert>(bit - firstVoltageBit)] { voltageAlert(alert); });
    }
  }
}

// Reads every sensor but checks only the housing ones, sensor 2 and then sensor 3, against the
// per-sensor limits from getSettings. The first sensor that is unavailable or out of range queues
// one housingTemperatureAlert and ends the check, so a poll raises at most one such alert.
void Mcu2HardwareControl::checkHousingTemperatures(PendingSignals& pending) {
  const Temperatures temperatures = readTemperaturesLocked();
  const Mcu2Settings limits = getSettings();
  for (const int sensor : housingSensors) {
    const auto& temperature = temperatures[static_cast<std::size_t>(sensor)];
    if (!temperature) {
      pending.emplace_back([this, text = L"housing temperature sensor " + std::to_wstring(sensor) +
                                         L" is not available: " +
                                         temperature.error()] { housingTemperatureAlert(text); });
      return;
    }
    logger(L"Housing temperature sensor " + std::to_wstring(sensor) + L" : " + LibUtils::fixedText(*temperature),
           Log::debug);
    const auto index = static_cast<std::size_t>(sensor);
    // Limits are indexed by sensor number, so sensor 2 is compared with minimum[2] and maximum[2];
    // a reading equal to a limit counts as in range.
    if (*temperature < limits.minimum[index] || *temperature > limits.maximum[index]) {
      pending.emplace_back([this, text = L"Housing temperature is out of range : " + LibUtils::fixedText(*temperature) +
                                         L"!"] { housingTemperatureAlert(text); });
      return;
    }
  }
}

// ---- Peripherals -----------------------------------------------------------------------------

tl::expected<void, std::wstring> Mcu2HardwareControl::getStatus() {
  // The status is the last byte of the reply, cast to Mcu2Status; only Ready succeeds.
  const auto guard = lockForCommand();
  auto payload = readCommand(Mcu2Command::Status, L"Status Message error: ");
  if (!payload) return tl::make_unexpected(payload.error());
  // A reply without data counts as not ready.
  const auto status = payload->size() < fullPayload ? Mcu2Status::NotReady : static_cast<Mcu2Status>(payload->back());
  switch (status) {
    case Mcu2Status::NotReady: return tl::make_unexpected(std::wstring(L"mcu2 not ready"));
    case Mcu2Status::Ready: return {};
    case Mcu2Status::FlashError: return tl::make_unexpected(std::wstring(L"mcu2 Flash error"));
    case Mcu2Status::BarcodeReaderError: return tl::make_unexpected(std::wstring(L"mcu2 barcode reader error"));
    case Mcu2Status::UnknownError: return tl::make_unexpected(std::wstring(L"mcu2 unknow error"));
  }
  // Reached for a byte that matches none of the listed Mcu2Status values.
  return tl::make_unexpected(std::wstring(L"mcu2 reported an unregistered error"));
}

tl::expected<void, std::wstring> Mcu2HardwareControl::setUserRole() {
  const auto guard = lockForCommand();
  // Writes the value 1 to the UserRole command.
  return writeCommand(Mcu2Command::UserRole, std::int32_t{1}, L"Failed to set User role: ");
}

// Takes the lock for setLedLocked; init and shutDown reach it through here.
tl::expected<void, std::wstring> Mcu2HardwareControl::setLed(LedCommand command) {
  const auto guard = lockForCommand();
  return setLedLocked(command);
}

// Caller holds the lock. All ledCount LEDs are switched off one by one, then command.value is
// written to command.led, with the LED index passed as the last argument of writeCommand. A
// failure returns at once, leaving the later LEDs as they were.
tl::expected<void, std::wstring> Mcu2HardwareControl::setLedLocked(LedCommand command) {
  for (std::int32_t led = 0; led < ledCount; ++led) {
    if (auto off =
            writeCommand(Mcu2Command::Led, std::int32_t{0}, L"Turning off led " + unsignedText(led) + L": ", led);
        !off) {
      return off;
    }
  }
  return writeCommand(Mcu2Command::Led, command.value, L"Turning on led " + unsignedText(command.led) + L": ",
                      command.led);
}

// Caller holds the lock; sets the start address for the EepromData reads or writes that follow.
tl::expected<void, std::wstring> Mcu2HardwareControl::writeEepromAddressLocked(std::int32_t address) {
  return writeCommand(Mcu2Command::EepromAddress, address,
                      L"Failed to set EEPROM address to " + unsignedText(address) + L": ");
}

// With no words only the address is set. A failure part-way returns that error, and the earlier
// words stay written.
tl::expected<void, std::wstring> Mcu2HardwareControl::writeEeprom(std::int32_t address,
                                                                  const std::vector<std::int32_t>& words) {
  const auto guard = lockForCommand();
  if (auto addressed = writeEepromAddressLocked(address); !addressed) return addressed;
  // The board moves its EEPROM address on by itself after each word.
  for (const std::int32_t word : words) {
    if (auto written = writeCommand(Mcu2Command::EepromData, word, L""); !written) return written;
  }
  return {};
}

// count is a byte, so at most 255 words are read; a count of 0 only sets the address and returns
// an empty list. Each word is one EepromData number, read most significant byte first.
tl::expected<std::vector<std::int32_t>, std::wstring> Mcu2HardwareControl::readEeprom(std::int32_t address,
                                                                                      std::uint8_t count) {
  const auto guard = lockForCommand();
  if (auto addressed = writeEepromAddressLocked(address); !addressed) return tl::make_unexpected(addressed.error());
  std::vector<std::int32_t> words;
  for (unsigned i = 0; i < count; ++i) {
    auto word = readNumberLocked(Mcu2Command::EepromData);
    if (!word) return tl::make_unexpected(word.error());
    words.push_back(static_cast<std::int32_t>(*word));
  }
  return words;
}

// Takes the lock for readTemperaturesLocked; the monitor calls the locked variant directly because
// it already holds the lock.
IMcu2HardwareControl::Temperatures Mcu2HardwareControl::readTemperatures() {
  const auto guard = lockForCommand();
  return readTemperaturesLocked();
}

// Caller holds the lock. Each sensor is read on its own and its outcome stored in its own entry,
// so one failing sensor never stops the others. The raw value is payload bytes 2 and 3, high byte
// first: 0x01 0x90 gives 400, which is 25.0 degrees.
IMcu2HardwareControl::Temperatures Mcu2HardwareControl::readTemperaturesLocked() {
  Temperatures temperatures;
  for (std::int32_t sensor = 0; sensor < static_cast<std::int32_t>(temperatures.size()); ++sensor) {
    auto& entry = temperatures[static_cast<std::size_t>(sensor)];
    const std::wstring prefix = L"Reading temperature sensor " + unsignedText(sensor) + L" failed:";
    auto payload = readCommand(Mcu2Command::Temperature, prefix, sensor);
    if (!payload) {
      entry = tl::make_unexpected(payload.error());
    } else if (payload->size() < fullPayload) {
      entry = tl::make_unexpected(prefix + noDataText);
    } else if (const auto raw = static_cast<std::uint16_t>((*payload)[2] << 8 | (*payload)[3]);
               raw == invalidTemperature) {
      entry = tl::make_unexpected(L"Temperature " + unsignedText(sensor) + L" readout error");
    } else {
      entry = static_cast<float>(raw) * degreesPerStep;
    }
  }
  return temperatures;
}

// Percentages above 100 are refused before the lock is taken; fan selects which fan the write
// addresses.
tl::expected<void, std::wstring> Mcu2HardwareControl::setFanSpeed(std::uint8_t percent, std::int32_t fan) {
  if (percent > 100) return tl::make_unexpected(std::wstring(L"Fan speed must be between 0 and 100%"));
  const auto guard = lockForCommand();
  return writeCommand(Mcu2Command::FanSpeed, percent, L"Failed to set fan speed", fan);
}

tl::expected<std::uint8_t, std::wstring> Mcu2HardwareControl::readFanSpeed(std::int32_t fan) {
  const auto guard = lockForCommand();
  const std::wstring prefix = L"Failed to read fan speed: ";
  auto payload = readCommand(Mcu2Command::FanSpeed, prefix, fan);
  if (!payload) return tl::make_unexpected(payload.error());
  if (payload->size() < fullPayload) return tl::make_unexpected(prefix + noDataText);
  // The speed is the last byte of the reply.
  return payload->back();
}

tl::expected<void, std::wstring> Mcu2HardwareControl::eraseFlash() {
  const auto guard = lockForCommand();
  // Uses timing.eraseFlashTimeout instead of the default time-out.
  return writeCommand(Mcu2Command::EraseFlash, std::int32_t{0}, L"Failed to erase flash", 0, timing.eraseFlashTimeout);
}

// Caller holds the lock. The four payload bytes are read most significant first, so 00 00 01 02
// gives 258.
tl::expected<std::uint32_t, std::wstring> Mcu2HardwareControl::readNumberLocked(Mcu2Command command) {
  auto payload = readCommand(command, L"");
  if (!payload) return tl::make_unexpected(payload.error());
  if (payload->size() < fullPayload) return tl::make_unexpected(std::wstring(noDataText));
  return bytesToInteger(*payload, true);
}

// The three parts are read in order and joined with dots, so 1, 0 and 2 give "1.0.2"; any failed
// read returns its error.
tl::expected<std::wstring, std::wstring> Mcu2HardwareControl::getFirmwareVersion() {
  const auto guard = lockForCommand();
  std::wstring version;
  for (const Mcu2Command part : {Mcu2Command::FirmwareMajor, Mcu2Command::FirmwareMinor, Mcu2Command::FirmwarePatch}) {
    auto number = readNumberLocked(part);
    if (!number) return tl::make_unexpected(number.error());
    if (!version.empty()) version += L'.';
    version += std::to_wstring(*number);
  }
  return version;
}

// The four parts are read from SerialNumber3 down to SerialNumber0, and their decimal texts are
// joined without separators or padding, so 12, 0, 5 and 7 give "12057".
tl::expected<std::wstring, std::wstring> Mcu2HardwareControl::getSerialNumber() {
  const auto guard = lockForCommand();
  std::wstring serialNumber;
  for (const Mcu2Command part : {Mcu2Command::SerialNumber3, Mcu2Command::SerialNumber2, Mcu2Command::SerialNumber1,
                                 Mcu2Command::SerialNumber0}) {
    auto number = readNumberLocked(part);
    if (!number) return tl::make_unexpected(number.error());
    serialNumber += std::to_wstring(*number);
  }
  return serialNumber;
}

// ---- Barcode reader --------------------------------------------------------------------------

tl::expected<std::wstring, std::wstring> Mcu2HardwareControl::readBarcode() {
  // The lock stays held through the announcement and the whole YModem transfer, so no poll writes
  // to the port meanwhile.
  const auto guard = lockForCommand();
  auto announced = readCommand(Mcu2Command::ReadBarcode, L"Reading a barcode: ", 0, timing.barcodeTimeout);
  if (!announced) return tl::make_unexpected(announced.error());
  // A reply without data means the scanner saw no barcode, and no transfer is started.
  if (announced->size() < fullPayload)
    return tl::make_unexpected(std::wstring(L"No barcode detected by barcode scanner"));
  // The board then sends the barcode as the file barcodeFile over the same port.
  YModem transfer(*port, timing.ymodem);
  auto file = transfer.receiveFile(barcodeFile);
  if (!file) return tl::make_unexpected(file.error());
  // One character per byte, its code the byte's value; nothing is decoded or trimmed.
  return std::wstring(file->begin(), file->end());
}

// Announces the configuration with a ConfigureBarcodeReader write of 0, then sends the bytes of
// commands unchanged as barcodeCommandsFile through YModem, all under the lock.
tl::expected<void, std::wstring> Mcu2HardwareControl::configureBarcodeScanner(const std::string& commands) {
  const auto guard = lockForCommand();
  if (auto announced = writeCommand(Mcu2Command::ConfigureBarcodeReader, std::int32_t{0},
                                    L"Writting configuration to barcode scanner");
      !announced) {
    return announced;
  }
  YModem transfer(*port, timing.ymodem);
  return transfer.sendFile(barcodeCommandsFile, YModem::Bytes(commands.begin(), commands.end()));
}

}  // namespace Ondara::LibKelvoController
