#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace Ondara::Sim {

/// One 10-byte board frame as the simulated boards see it: byte 0 holds the function code (high
/// nibble) and, in a reply, the reply code (low nibble); then a 24-bit address and a 32-bit value,
/// most significant byte first; then the CRC-16/ARC of the first eight bytes, high byte first.
struct BoardFrame {
  static constexpr std::size_t size = 10;

  std::uint8_t functionCode = 0;
  std::uint8_t replyCode = 0;
  std::uint32_t address = 0;
  std::uint32_t value = 0;

  std::vector<std::uint8_t> encode() const;
  /// Nothing when the bytes are not ten or their CRC does not match.
  static std::optional<BoardFrame> decode(const std::vector<std::uint8_t>& bytes);
  /// CRC-16/ARC, bit by bit (reflected polynomial 0xA001, initial value 0, no final XOR).
  static std::uint16_t crc(const std::uint8_t* data, std::size_t length);
};

}  // namespace Ondara::Sim
