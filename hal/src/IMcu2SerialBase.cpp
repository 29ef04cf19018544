/*
 * Sends read and write commands to the MCU2 over a serial port and turns each reply frame into a
 * payload or an error text. readCommand and writeCommand build an address from the command plus an
 * index, and executeCommand runs one exchange, with a recovery pass on failure that retries it.
 * exchange gets its result from the port's reply handler, which decodes the frame. The timing
 * settings given at construction supply the recovery pause and flush. lockForCommand counts the
 * callers that are waiting for the command mutex.
 */
#include "hal/IMcu2SerialBase.h"

#include "hal/McuReplyCode.h"
#include "hal/McuRequestHelpers.h"
#include "libutils/ChannelLogger.h"
#include "libutils/Text.h"

namespace Ondara::LibKelvoController {

namespace Log = LibUtils::Log;

namespace {

const Log::ChannelLogger logger{&Log::log, Log::mcu2};

std::wstring eightHexDigits(std::uint32_t value) { return L"0x" + LibUtils::hexDigits(value, 8); }

// The index is added in unsigned arithmetic, so a negative index wraps: a base of 0x100 with an
// index of -1 gives 0xFF.
std::uint32_t address(Mcu2Command command, std::int32_t index) {
  return static_cast<std::uint32_t>(command) + static_cast<std::uint32_t>(index);
}

}  // namespace

IMcu2SerialBase::IMcu2SerialBase(std::unique_ptr<SerialPort> port, Mcu2ControlSettings timing)
    : timing(std::move(timing)), port(std::move(port)) {}

IMcu2SerialBase::~IMcu2SerialBase() = default;

// waitingCallers rises before the blocking lock and falls once the lock is held, so it counts the
// callers blocked here. The mutex stays held until the caller's returned guard is destroyed.
std::unique_lock<std::mutex> IMcu2SerialBase::lockForCommand() {
  ++waitingCallers;
  std::unique_lock<std::mutex> guard(lock);
  --waitingCallers;
  return guard;
}

tl::expected<void, std::wstring> IMcu2SerialBase::sendFrame(McuFunctionCode functionCode, std::uint32_t command,
                                                            const ValueBytes& value, ReplyHandler onReply,
                                                            Timeout timeout) {
  const auto frame = McuFrame::build(static_cast<std::uint8_t>(functionCode), command, value);
  return port->sendRequest(frame, &McuFrame::isIncomplete, std::move(onReply), timeout);
}

tl::expected<IMcu2SerialBase::Payload, std::wstring> IMcu2SerialBase::executeCommand(McuFunctionCode functionCode,
                                                                                     std::uint32_t command,
                                                                                     const ValueBytes& value,
                                                                                     Timeout timeout) {
  const Request request{functionCode, command, value, timeout};
  auto outcome = exchange(request);
  // Only a failed first exchange goes through recovery, and whatever the recovery gives back is
  // returned as it is.
  if (!outcome) return recoverFrameError(outcome.error(), request);
  return outcome;
}

tl::expected<IMcu2SerialBase::Payload, std::wstring> IMcu2SerialBase::exchange(const Request& request) {
  // The lambda only starts the request, and the result comes from the promise that the reply
  // handler fills with either the decoded reply or the port's error unchanged.
  return executeSynchronously([this, &request](FramePromise promise) {
    // A failed write reaches the reply handler too (the port withdraws the request with the
    // write's error), so the result of sendFrame adds nothing here.
    (void)sendFrame(
        request.functionCode, request.command, request.value,
        [this, promise](FrameResult result) { promise->set_value(result ? decodeReply(*result) : std::move(result)); },
        request.timeout);
  });
}

tl::expected<IMcu2SerialBase::Payload, std::wstring> IMcu2SerialBase::recoverFrameError(const std::wstring& error,
                                                                                        const Request& request) {
  // MCU2 recovery messages go to the MCU2 channel at error, warn and info level, and the pause and
  // flush come from the timing settings.
  const FrameRecovery recovery{timing.recoveryPause, timing.recoveryFlush, logger, Log::error, Log::warn, Log::info,
                               L"Gogo gadgeto retry"};
  // The retry calls exchange directly and not executeCommand, so a failing retry does not start a
  // second recovery.
  return retryAfterRecovery(error, *port, recovery, [this, &request] { return exchange(request); });
}

tl::expected<IMcu2SerialBase::Payload, std::wstring> IMcu2SerialBase::readCommand(Mcu2Command command,
                                                                                  const std::wstring& description,
                                                                                  std::int32_t index, Timeout timeout) {
  // A read sends a zero value field.
  auto payload = executeCommand(McuFunctionCode::read, address(command, index), McuFrame::toValueBytes(0), timeout);
  // The description is joined directly to the error text, so "Fan: " and "COM Error" give "Fan:
  // COM Error".
  if (!payload) return tl::make_unexpected(description + payload.error());
  return payload;
}

tl::expected<void, std::wstring> IMcu2SerialBase::writeCommand(Mcu2Command command, std::uint8_t value,
                                                               const std::wstring& description, std::int32_t index,
                                                               Timeout timeout) {
  // The byte is widened to int32, so 0xFF is sent as 255.
  return writeCommand(command, static_cast<std::int32_t>(value), description, index, timeout);
}

tl::expected<void, std::wstring> IMcu2SerialBase::writeCommand(Mcu2Command command, std::int32_t value,
                                                               const std::wstring& description, std::int32_t index,
                                                               Timeout timeout) {
  // The int32 is reinterpreted as uint32, so -1 is sent as 0xFFFFFFFF. Any payload in the reply is
  // dropped.
  auto written = executeCommand(McuFunctionCode::write, address(command, index),
                                McuFrame::toValueBytes(static_cast<std::uint32_t>(value)), timeout);
  if (!written) return tl::make_unexpected(description + written.error());
  return {};
}

tl::expected<IMcu2SerialBase::Payload, std::wstring> IMcu2SerialBase::decodeReply(
    const std::vector<std::uint8_t>& frame) const {
  // Short replies are turned away before the CRC or the reply code is looked at.
  if (frame.size() < McuFrame::size) {
    return tl::make_unexpected(L"The reply is shorter than a frame: " + toHexString(frame));
  }
  if (auto crc = checkFrameCrc(frame); !crc) return tl::make_unexpected(crc.error());
  const std::uint8_t replyCode = getReplyCode(frame);
  switch (static_cast<McuReplyCode>(replyCode)) {
    case McuReplyCode::SuccessWithData: return McuFrame::payload(frame);
    case McuReplyCode::Success: return Payload{};
    case McuReplyCode::SuccessWithMessage:
      // No MCU2 command answers this way.
      return tl::make_unexpected(std::wstring(L"Returned a SuccessWithMessage with wrong function code"));
    case McuReplyCode::NoSuccessWithData:
      // Only byte 4 of the reply appears in the text, and it is shown in decimal.
      return tl::make_unexpected(L"Unexpected data with the NoSuccessWithData: " + std::to_wstring(frame[4]));
    case McuReplyCode::NoSuccessWithoutMessage: return tl::make_unexpected(std::wstring(L"No success without message"));
    case McuReplyCode::NoSuccessWithMessage:
      // Bytes 4 and 5 are combined low byte first, so 0x34 and 0x12 make the value 0x1234 in the
      // text.
      return tl::make_unexpected(
          L"Unexpected message with the NoSuccessWithMessage: " +
          eightHexDigits(static_cast<std::uint32_t>(frame[4]) | static_cast<std::uint32_t>(frame[5]) << 8));
    case McuReplyCode::ComError: return tl::make_unexpected(std::wstring(L"COM Error"));
    default: break;
  }
  // A reply code not listed above ends here and is shown in decimal.
  return tl::make_unexpected(L"Success code unknow: " + std::to_wstring(replyCode));
}

}  // namespace Ondara::LibKelvoController
