#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Ondara::LibKelvoController {

/// CRC-16/ARC (reflected polynomial 0xA001, initial value 0) over a byte range, continuing from crc.
std::uint16_t crc16Arc(const std::uint8_t* data, std::size_t length, std::uint16_t crc = 0);

/// The 10-byte frame both boards speak in both directions: byte 0 the function code (high nibble)
/// and, in a reply, the reply code (low nibble); bytes 1-3 the address, bytes 4-7 the value, both
/// most significant byte first; bytes 8-9 the CRC-16/ARC of bytes 0-7, high byte first.
class McuFrame {
 public:
  static constexpr std::size_t size = 10;
  /// A value as four bytes in memory order, least significant first.
  using ValueBytes = std::array<std::uint8_t, 4>;

  /// A request frame; only the low 24 bits of the address are sent.
  static std::vector<std::uint8_t> build(std::uint8_t functionCode, std::uint32_t address, const ValueBytes& value);
  /// The four bytes of a 32-bit number, least significant first.
  static ValueBytes toValueBytes(std::uint32_t value);
  /// The predicate both boards give the serial port: fewer than ten bytes are not yet a reply.
  static bool isIncomplete(const std::vector<std::uint8_t>& received);
  /// Bytes 4-7 of a reply, in frame order.
  static std::vector<std::uint8_t> payload(const std::vector<std::uint8_t>& frame);
};

}  // namespace Ondara::LibKelvoController
