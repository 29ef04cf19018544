/*
 * Builds and checks the YModem blocks that both simulated boards exchange. block and crcMatches
 * share dataLength and crc, so a block built here passes the check.
 */
#include "YModemBlocks.h"

#include <algorithm>

namespace Ondara::Sim::YModemBlocks {

std::uint16_t crc(const std::uint8_t* data, std::size_t length) {
  std::uint16_t value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    value = static_cast<std::uint16_t>(value ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      // The CRC works most significant bit first: a set top bit is shifted out and the polynomial
      // is XORed in.
      value = (value & 0x8000U) != 0 ? static_cast<std::uint16_t>((value << 1) ^ 0x1021U)
                                     : static_cast<std::uint16_t>(value << 1);
    }
  }
  return value;
}

std::vector<std::uint8_t> block(std::uint8_t start, std::uint8_t number, const std::vector<std::uint8_t>& data) {
  const std::size_t length = dataLength(start);
  std::vector<std::uint8_t> bytes(3 + length + 2, 0x00);
  bytes[0] = start;
  bytes[1] = number;
  bytes[2] = static_cast<std::uint8_t>(~number);
  // Data longer than the block is cut and shorter data is left zero-padded. An unknown start byte
  // gives a 5-byte block with no data.
  std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), length)), bytes.begin() + 3);
  const std::uint16_t value = crc(bytes.data() + 3, length);
  bytes[3 + length] = static_cast<std::uint8_t>(value >> 8);
  bytes[4 + length] = static_cast<std::uint8_t>(value & 0xFF);
  return bytes;
}

std::size_t dataLength(std::uint8_t start) {
  if (start == soh) return shortData;
  if (start == stx) return longData;
  return 0;
}

bool crcMatches(const std::vector<std::uint8_t>& bytes) {
  const std::size_t length = dataLength(bytes.front());
  // Only the length and the CRC are checked here; checking the number's complement is left to the
  // caller.
  if (length == 0 || bytes.size() != length + 5) return false;
  const std::uint16_t value = crc(bytes.data() + 3, length);
  return bytes[3 + length] == (value >> 8) && bytes[4 + length] == (value & 0xFF);
}

}  // namespace Ondara::Sim::YModemBlocks
