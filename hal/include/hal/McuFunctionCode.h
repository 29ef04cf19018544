#pragma once

#include <cstdint>

namespace Ondara::LibKelvoController {

/// The high nibble of byte 0 of a board frame. 0 is never sent; on a pending request of the serial
/// port it stands for any frame.
enum class McuFunctionCode : std::uint8_t {
  any = 0,
  read = 6,
  write = 7,
  executeAction = 10,
  abortAction = 11,
  keepAlive = 12,
  reset = 15,
};

/// The function code's number, as the high nibble of a frame's first byte carries it.
constexpr std::uint8_t functionCodeNumber(McuFunctionCode functionCode) {
  return static_cast<std::uint8_t>(functionCode);
}

}  // namespace Ondara::LibKelvoController
