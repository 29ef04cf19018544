/*
 * Builds and inspects the fixed-size frames exchanged with the MCU boards. Byte 0 holds a function
 * code in its high nibble and bytes 1 to 3 hold a 24-bit address. Bytes 4 to 7 hold a 32-bit
 * value, most significant byte first. Bytes 8 and 9 hold a CRC-16/ARC over bytes 0 to 7, high byte
 * first.
 */
#include "hal/McuFrame.h"

namespace Ondara::LibKelvoController {

namespace {

// One entry per byte value for the reflected polynomial 0xA001, the table form of the bitwise
// loop.
std::array<std::uint16_t, 256> buildCrcTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned byte = 0; byte < table.size(); ++byte) {
    std::uint16_t crc = static_cast<std::uint16_t>(byte);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1U) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001U) : static_cast<std::uint16_t>(crc >> 1);
    }
    table[byte] = crc;
  }
  return table;
}

}  // namespace

// crc is the running value, so a CRC can be continued across several buffers; two-argument calls
// use the declared default.
std::uint16_t crc16Arc(const std::uint8_t* data, std::size_t length, std::uint16_t crc) {
  // Built once, on the first call.
  static const std::array<std::uint16_t, 256> table = buildCrcTable();
  for (std::size_t i = 0; i < length; ++i) {
    crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ data[i]) & 0xFFU]);
  }
  return crc;
}

std::vector<std::uint8_t> McuFrame::build(std::uint8_t functionCode, std::uint32_t address, const ValueBytes& value) {
  std::vector<std::uint8_t> frame(size);
  // Only the low four bits of functionCode survive the shift, so code 3 gives 0x30.
  frame[0] = static_cast<std::uint8_t>(functionCode << 4);
  // Only the low 24 bits of address are sent, high byte first.
  frame[1] = static_cast<std::uint8_t>(address >> 16);
  frame[2] = static_cast<std::uint8_t>(address >> 8);
  frame[3] = static_cast<std::uint8_t>(address);
  // toValueBytes stores the least significant byte first, so reversing here sends the value most
  // significant first: 0x01020304 goes out as 01 02 03 04.
  frame[4] = value[3];
  frame[5] = value[2];
  frame[6] = value[1];
  frame[7] = value[0];
  const std::uint16_t crc = crc16Arc(frame.data(), 8);
  frame[8] = static_cast<std::uint8_t>(crc >> 8);
  frame[9] = static_cast<std::uint8_t>(crc);
  return frame;
}

McuFrame::ValueBytes McuFrame::toValueBytes(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// True while fewer than size bytes have arrived.
bool McuFrame::isIncomplete(const std::vector<std::uint8_t>& received) { return received.size() < size; }

// Returns value bytes 4 to 7 as received, or an empty vector for a frame shorter than 8 bytes.
std::vector<std::uint8_t> McuFrame::payload(const std::vector<std::uint8_t>& frame) {
  if (frame.size() < 8) return {};
  return {frame.begin() + 4, frame.begin() + 8};
}

}  // namespace Ondara::LibKelvoController
