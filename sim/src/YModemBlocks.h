#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The YModem bytes and blocks as the simulated boards write and read them, written down here
// independently of the driver so that the two check each other.
namespace Ondara::Sim::YModemBlocks {

constexpr std::uint8_t soh = 0x01;
constexpr std::uint8_t stx = 0x02;
constexpr std::uint8_t eot = 0x04;
constexpr std::uint8_t ack = 0x06;
constexpr std::uint8_t nak = 0x15;
constexpr std::uint8_t can = 0x18;
constexpr std::uint8_t crcRequest = 'C';

constexpr std::size_t shortData = 128;
constexpr std::size_t longData = 1024;

/// CRC-16/XMODEM, bit by bit (polynomial 0x1021, initial value 0, no reflection, no final XOR).
std::uint16_t crc(const std::uint8_t* data, std::size_t length);

/// A block: start byte (SOH for 128 data bytes, STX for 1024), number, its complement, the data
/// padded with zeros, the CRC of the data, high byte first.
std::vector<std::uint8_t> block(std::uint8_t start, std::uint8_t number, const std::vector<std::uint8_t>& data);

/// The data length a start byte announces; 0 for any other byte.
std::size_t dataLength(std::uint8_t start);

/// True when the block's CRC matches its data.
bool crcMatches(const std::vector<std::uint8_t>& block);

}  // namespace Ondara::Sim::YModemBlocks
