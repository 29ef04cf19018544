#pragma once

#include "libutils/ChannelLogger.h"
#include "libutils/StopToken.h"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace Ondara::LibKelvoController {

class SerialPort;

using FrameResult = tl::expected<std::vector<std::uint8_t>, std::wstring>;
using FramePromise = std::shared_ptr<std::promise<FrameResult>>;

/// Runs function with a fresh promise and blocks until the promise holds a result. The promise is
/// shared so that the reply handler owning a copy keeps it alive until set_value has returned;
/// a promise dropped without a value gives an error text.
[[nodiscard]] FrameResult executeSynchronously(const std::function<void(FramePromise)>& function);

/// Compares the last two bytes (high byte first) with the CRC-16/ARC of the bytes before them.
[[nodiscard]] tl::expected<void, std::wstring> checkFrameCrc(const std::vector<std::uint8_t>& frame);

/// The first four bytes as an unsigned number, byte i worth 256^i; reverse first when the first
/// byte is the most significant.
std::uint32_t bytesToInteger(std::vector<std::uint8_t> bytes, bool reverse);

/// Sleeps at least this long, measured on the steady clock.
using LibUtils::sleepFor;

/// How a board control recovers from a failed exchange: the pause, the flush, and the severities
/// and retry line of its log.
struct FrameRecovery {
  std::chrono::milliseconds pause;
  std::chrono::milliseconds flush;
  LibUtils::Log::ChannelLogger logger;
  /// The failed exchange's error text.
  LibUtils::Log::severity_level errorSeverity;
  /// "Frame error,  trying to recover" and the retry line.
  LibUtils::Log::severity_level progressSeverity;
  /// "Flushed successfully".
  LibUtils::Log::severity_level flushedSeverity;
  std::wstring retryLine;
};

/// The one recovery of a failed exchange: logs the error, pauses, flushes the port (a failed
/// flush is logged and does not stop the repeat) and runs the exchange once more.
[[nodiscard]] FrameResult retryAfterRecovery(const std::wstring& error, SerialPort& port, const FrameRecovery& recovery,
                                             const std::function<FrameResult()>& exchange);

}  // namespace Ondara::LibKelvoController
