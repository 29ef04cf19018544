#pragma once

#include <cstdint>

namespace Ondara::LibKelvoController {

/// The low nibble of byte 0 of a reply frame.
enum class McuReplyCode : std::uint8_t {
  SuccessWithData = 1,
  Success = 2,
  SuccessWithMessage = 3,
  NoSuccessWithData = 7,
  NoSuccessWithoutMessage = 8,
  NoSuccessWithMessage = 9,
  DataReply = 12,
  Busy = 13,
  ResetFrame = 14,
  ComError = 15,
};

}  // namespace Ondara::LibKelvoController
