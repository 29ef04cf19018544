/*
 * Shared helpers for MCU request exchanges. They turn a callback-style request into a blocking
 * call, check a frame's trailing CRC, decode value bytes into a number, and retry one exchange
 * after flushing the serial port.
 */
#include "hal/McuRequestHelpers.h"

#include "hal/SerialPort.h"

#include "hal/McuFrame.h"
#include "libutils/Text.h"

#include <algorithm>

namespace Ondara::LibKelvoController {

namespace {

std::wstring crcText(std::uint16_t crc) { return L"0x" + LibUtils::hexDigits(crc, 4); }

}  // namespace

// Hands a shared promise to function and blocks until it is fulfilled. If the promise is released
// without a value, future.get throws future_error, which becomes an error text; if function
// neither fulfils nor releases it, this never returns.
FrameResult executeSynchronously(const std::function<void(FramePromise)>& function) {
  auto promise = std::make_shared<std::promise<FrameResult>>();
  auto future = promise->get_future();
  function(std::move(promise));
  try {
    return future.get();
  } catch (const std::future_error&) {
    return tl::make_unexpected(std::wstring(L"The request ended without a reply"));
  }
}

// The last two bytes are the CRC, high byte first, over everything before them; for a 10-byte
// frame, bytes 0 to 7 are covered, matching McuFrame::build.
tl::expected<void, std::wstring> checkFrameCrc(const std::vector<std::uint8_t>& frame) {
  if (frame.size() < 2) return tl::make_unexpected(std::wstring(L"Wrong checksum, the frame is too short"));
  const std::size_t covered = frame.size() - 2;
  const std::uint16_t computed = crc16Arc(frame.data(), covered);
  const auto received = static_cast<std::uint16_t>(frame[covered] * 256U + frame[covered + 1]);
  if (computed == received) return {};
  return tl::make_unexpected(L"Wrong checksum, computed one is " + crcText(computed) + L", received one: " +
                             crcText(received));
}

// Byte i of the copy, reversed when asked, fills the bits from 8i upward, and only the first four
// bytes count. With reverse, 00 00 01 02 becomes 02 01 00 00 and yields 258; for longer input the
// last four original bytes are used.
std::uint32_t bytesToInteger(std::vector<std::uint8_t> bytes, bool reverse) {
  if (reverse) std::reverse(bytes.begin(), bytes.end());
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(bytes.size(), 4); ++i) {
    value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  }
  return value;
}

// Logs the error, waits recovery.pause, flushes the port and runs exchange exactly once more,
// returning its result whatever it is. A failed flush is logged at error level but does not stop
// the retry.
FrameResult retryAfterRecovery(const std::wstring& error, SerialPort& port, const FrameRecovery& recovery,
                               const std::function<FrameResult()>& exchange) {
  namespace Log = LibUtils::Log;
  recovery.logger(error, recovery.errorSeverity);
  recovery.logger(L"Frame error,  trying to recover", recovery.progressSeverity);
  sleepFor(recovery.pause);
  if (auto flushed = port.flush(recovery.flush); flushed) {
    recovery.logger(L"Flushed successfully", recovery.flushedSeverity);
  } else {
    recovery.logger(L"Flushed failed: " + flushed.error(), Log::error);
  }
  recovery.logger(recovery.retryLine, recovery.progressSeverity);
  return exchange();
}

}  // namespace Ondara::LibKelvoController
