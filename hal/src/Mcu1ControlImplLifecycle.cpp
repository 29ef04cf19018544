// Bringing the board up and down, the keep-alive task, the board state and the lock.

#include "Mcu1ControlImpl.h"

#include "hal/CheckVersion.h"
#include "libutils/ChannelLogger.h"
#include "libutils/Text.h"

#include <cwctype>
#include <limits>

namespace Ondara::LibKelvoController::Impl {

namespace Log = LibUtils::Log;

namespace {

const Log::ChannelLogger logger{&Log::log, Log::mcu1};

/// The word the board wants in bytes 4-7 of a reset request before it resets.
constexpr std::uint32_t resetWord = std::uint32_t{'R'} << 24 | std::uint32_t{'S'} << 16 | std::uint32_t{'E'} << 8 | 'T';
const wchar_t* const requiredFirmwareVersion = L"4.2.0";

/// One system error bit of a keep-alive reply: its byte in the frame, its mask and its text.
struct SystemErrorBit {
  std::size_t frameByte;
  std::uint8_t mask;
  const wchar_t* text;
};

const SystemErrorBit systemErrorBits[] = {
    {5, 0x02, L"System 11 (action handler) in error state, "},
    {5, 0x04, L"System 21 (light engine handler) in error state, "},
    {5, 0x08, L"System 31 (axis 1 handler) in error state, "},
    {5, 0x10, L"System 32 (axis 2 handler) in error state, "},
    {5, 0x20, L"System 33 (axis 3 handler) in error state, "},
    {5, 0x40, L"System 34 (axis 4 handler) in error state, "},
    {5, 0x80, L"System 41 (inclination sensor handler) in error state, "},
    {4, 0x01, L"System 51 (NV-memory handler) in error state"},
};

/// The number a serial-number text starts with, after leading blanks; nothing when it starts with
/// no digit (or the number does not fit), so that two texts without a number never match.
std::optional<std::uint64_t> leadingDecimal(const std::wstring& text) {
  std::size_t position = 0;
  while (position < text.size() && std::iswspace(static_cast<std::wint_t>(text[position]))) ++position;
  std::optional<std::uint64_t> number;
  for (; position < text.size() && text[position] >= L'0' && text[position] <= L'9'; ++position) {
    const auto digit = static_cast<std::uint64_t>(text[position] - L'0');
    const std::uint64_t sofar = number.value_or(0);
    if (sofar > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    number = sofar * 10 + digit;
  }
  return number;
}

tl::expected<void, std::wstring> checkSerialNumber(const std::string& configured, const std::wstring& board) {
  const std::wstring configuredWide = LibUtils::toWStringLenient(configured);
  const auto configuredNumber = leadingDecimal(configuredWide);
  const auto boardNumber = leadingDecimal(board);
  if (configuredNumber && boardNumber && *configuredNumber == *boardNumber) return {};
  return tl::make_unexpected(L"Calibration file SN doesn't match Mcu1 SN : " + configuredWide + L" != " + board);
}

}  // namespace

tl::expected<void, std::wstring> Mcu1Control::initialize(const Mcu1Configuration& newConfiguration, bool hardReset) {
  if (hardReset) {
    logger(L"hard reseting", Log::debug);
  } else {
    logger(L"Soft reseting", Log::debug);
    if (auto shutDown = shutdown(); !shutDown) return shutDown;
  }
  stopKeepAliveTask();
  // Whatever the reset does to the axes' velocities, the cached profile is no longer known to be there.
  currentProfile.store(noProfile);
  auto reset =
      request(FunctionCode::reset, 0, McuFrame::toValueBytes(resetWord), settings.resetTimeout, std::wstring(L"reset"));
  if (!reset) return tl::make_unexpected(reset.error());
  voidOutstandingAction();
  startKeepAlive();
  if (auto sequence = runInitSequence(newConfiguration); !sequence) return sequence;
  return park();
}

tl::expected<void, std::wstring> Mcu1Control::runInitSequence(Mcu1Configuration newConfiguration) {
  logger(L"Initializing", Log::info);
  if (auto initialised = executeAction(Mcu1ActionId::initOpticalModule, L"Init Optical module: ", std::nullopt,
                                       std::wstring(L"optical module initialization"));
      !initialised) {
    return initialised;
  }
  const auto serialNumber = getSerialNumber();
  if (!serialNumber) return tl::make_unexpected(serialNumber.error());
  logger(L"Instrument serial number: " + *serialNumber, Log::info);
  if (auto matching = checkSerialNumber(newConfiguration.scan.serialNumber, *serialNumber); !matching) return matching;
  storeConfiguration(newConfiguration);
  if (auto lightEngine = checkLightEngineVersion(); !lightEngine) return lightEngine;
  const auto firmware = getFirmwareVersion();
  if (!firmware) return tl::make_unexpected(firmware.error());
  logger(L"Mcu1 firmware version: " + *firmware, Log::info);
  if (auto recent = checkVersion(*firmware, requiredFirmwareVersion); !recent) return recent;
  if (auto written = writeLedPositions(); !written) return written;
  if (auto written = writeAxisScales(); !written) return written;
  if (auto unlocked = unlockAxes(); !unlocked) return unlocked;
  if (auto homed = home(); !homed) return homed;
  if (auto written = writeLedCurrents(); !written) return written;
  logger(L"Initialized", Log::info);
  return {};
}

void Mcu1Control::startKeepAlive() {
  markSent();
  stopKeepAliveTask();
  // Nothing once the control is closing.
  const auto started = workers.start([this](const LibUtils::StopToken& token) { keepAliveLoop(token); });
  std::optional<LibUtils::OwnedThreads::Id> replaced;
  {
    std::lock_guard<std::mutex> control(keepAliveControl);
    replaced = std::exchange(keepAliveTask, started);
  }
  // Only when another caller started one in between; stopped outside the lock like below.
  if (replaced) workers.stop(*replaced);
}

void Mcu1Control::stopKeepAliveTask() {
  std::optional<LibUtils::OwnedThreads::Id> stopped;
  {
    std::lock_guard<std::mutex> control(keepAliveControl);
    stopped = std::exchange(keepAliveTask, std::nullopt);
  }
  // Joined outside the lock: the task's own slot may be the caller (a slot of errorOccurred that
  // re-initialises the board), and then the stop takes effect when the slot returns.
  if (stopped) workers.stop(*stopped);
}

void Mcu1Control::keepAliveLoop(const LibUtils::StopToken& token) {
  // The token is checked after every emission before anything else is touched: a slot may have
  // stopped this task or destroyed the control.
  while (!token.stopRequested()) {
    // Any frame sent to the board keeps it alive; only a quiet line needs a keep-alive frame.
    while (sinceLastSend() < settings.keepAliveInterval) {
      if (!token.sleepFor(settings.keepAlivePoll)) return;
    }
    const auto reply =
        request(FunctionCode::keepAlive, 0, McuFrame::toValueBytes(0), std::nullopt, std::wstring(L"keep-alive"));
    if (token.stopRequested()) return;
    if (reply) {
      decodeKeepAliveReply(*reply);
    } else {
      setAliveError(reply.error());
      emitReport(Mcu1Report{Mcu1Report::Source::board, 0, reply.error()});
    }
  }
}

void Mcu1Control::decodeKeepAliveReply(const Payload& payload) {
  // The payload is frame bytes 4-7: the system error bits, then the state.
  const auto frameByte = [&payload](std::size_t index) -> std::uint8_t {
    return index - 4 < payload.size() ? payload[index - 4] : 0;
  };
  const auto received = static_cast<Mcu1State>(frameByte(6) << 8 | frameByte(7));
  state.store(received);
  if (const auto name = mcu1StateName(received)) logger(L"MCU1 in " + *name + L" state", Log::debug);

  std::wstring errors;
  for (const SystemErrorBit& bit : systemErrorBits) {
    if ((frameByte(bit.frameByte) & bit.mask) != 0) errors += bit.text;
  }
  // A reply without error bits clears what an earlier one reported.
  setAliveError(errors);
  if (!errors.empty()) emitReport(Mcu1Report{Mcu1Report::Source::board, 0, errors});
}

void Mcu1Control::setAliveError(std::wstring text) {
  std::lock_guard<std::mutex> guard(aliveErrorLock);
  aliveError = std::move(text);
}

tl::expected<void, std::wstring> Mcu1Control::checkAlive() {
  std::lock_guard<std::mutex> guard(aliveErrorLock);
  if (!aliveError.empty()) return tl::make_unexpected(aliveError);
  return {};
}

tl::expected<void, std::wstring> Mcu1Control::shutdown() {
  logger(L"Shutting down", Log::info);
  if (!locked.load()) {
    if (auto parked = park(); !parked) return parked;
  }
  stopKeepAliveTask();
  if (auto shutDown = executeAction(Mcu1ActionId::shutdown, L"Execute system shutdown: ", std::nullopt,
                                    std::wstring(L"system shutdown"));
      !shutDown) {
    return shutDown;
  }
  logger(L"shut down", Log::info);
  return {};
}

tl::expected<void, std::wstring> Mcu1Control::lock() {
  auto lockedAxes =
      executeAction(Mcu1ActionId::lock, L"Execute locking", settings.lockTimeout, std::wstring(L"locking"));
  if (lockedAxes) {
    locked.store(true);
    return {};
  }
  logger(lockedAxes.error(), Log::error);
  return reportSolenoidState();
}

void Mcu1Control::storeConfiguration(const Mcu1Configuration& newConfiguration) {
  auto stored = std::make_shared<const Mcu1Configuration>(newConfiguration);
  std::lock_guard<std::mutex> guard(configurationLock);
  configuration = std::move(stored);
}

std::shared_ptr<const Mcu1Configuration> Mcu1Control::currentConfiguration() const {
  std::lock_guard<std::mutex> guard(configurationLock);
  return configuration;
}

BoardSettings Mcu1Control::getBoardSettings() const { return currentConfiguration()->board; }

ScanSettings Mcu1Control::getSettings() const { return currentConfiguration()->scan; }

float Mcu1Control::getMaximumHeatfoilTemperature() const {
  return currentConfiguration()->scan.maximumHeatfoilTemperature;
}

}  // namespace Ondara::LibKelvoController::Impl
