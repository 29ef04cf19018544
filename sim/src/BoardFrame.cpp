/*
 * Converts a board frame to and from its bytes on the line: one byte packing the function and
 * reply codes, a 24-bit address and a 32-bit value, most significant byte first, then a CRC over
 * those eight bytes. encode and decode share crc, so a frame whose codes fit in four bits and
 * whose address fits in 24 bits decodes back unchanged.
 */
#include "sim/BoardFrame.h"

namespace Ondara::Sim {

// CRC-16 with the reflected polynomial 0xA001 and initial value 0, one bit at a time, low bit
// first.
std::uint16_t BoardFrame::crc(const std::uint8_t* data, std::size_t length) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      const bool carry = (crc & 1U) != 0;
      crc = static_cast<std::uint16_t>(crc >> 1);
      if (carry) crc ^= 0xA001U;
    }
  }
  return crc;
}

std::vector<std::uint8_t> BoardFrame::encode() const {
  // Only the low four bits of each code survive, and the address's top byte is dropped: function 2
  // with reply 1 gives 0x21, and address 0x111001 gives 0x11, 0x10, 0x01.
  std::vector<std::uint8_t> bytes{
      static_cast<std::uint8_t>((functionCode & 0x0F) << 4 | (replyCode & 0x0F)),
      static_cast<std::uint8_t>(address >> 16),
      static_cast<std::uint8_t>(address >> 8),
      static_cast<std::uint8_t>(address),
      static_cast<std::uint8_t>(value >> 24),
      static_cast<std::uint8_t>(value >> 16),
      static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value),
  };
  const std::uint16_t check = crc(bytes.data(), bytes.size());
  bytes.push_back(static_cast<std::uint8_t>(check >> 8));
  bytes.push_back(static_cast<std::uint8_t>(check & 0xFF));
  return bytes;
}

std::optional<BoardFrame> BoardFrame::decode(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() != size) return std::nullopt;
  if (crc(bytes.data(), 8) != (bytes[8] << 8 | bytes[9])) return std::nullopt;
  BoardFrame frame;
  frame.functionCode = static_cast<std::uint8_t>(bytes[0] >> 4);
  frame.replyCode = static_cast<std::uint8_t>(bytes[0] & 0x0F);
  frame.address = static_cast<std::uint32_t>(bytes[1]) << 16 | static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  frame.value = static_cast<std::uint32_t>(bytes[4]) << 24 | static_cast<std::uint32_t>(bytes[5]) << 16 |
                static_cast<std::uint32_t>(bytes[6]) << 8 | bytes[7];
  return frame;
}

}  // namespace Ondara::Sim
