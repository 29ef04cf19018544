#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "hal/SerialPort.h"
#include "hal/YModemSettings.h"

namespace Ondara::LibKelvoController {

/// One YModem (CRC-16) batch transfer of exactly one file with MCU2, in either direction, over the
/// MCU2 line, which it borrows. Built on the stack for one transfer; the caller holds the MCU2
/// command lock throughout so no command frame interleaves.
///
/// Strict on the driver's side: it sends 1024-byte data blocks only, never resends a block and
/// stops at the first unexpected byte. It receives 1024-byte and 128-byte data blocks, checking
/// the CRC of each.
class YModem {
 public:
  using Bytes = std::vector<std::uint8_t>;

  explicit YModem(SerialPort& port, YModemSettings settings = {});

  [[nodiscard]] tl::expected<void, std::wstring> sendFile(const std::string& name, const Bytes& content);
  /// Exactly as many bytes as the header announced.
  [[nodiscard]] tl::expected<Bytes, std::wstring> receiveFile(const std::string& expectedName);

 private:
  /// How many bytes the unit at the front of a buffer takes, or 0 while it is incomplete; from
  /// its first byte and the count of bytes.
  using UnitLength = std::size_t (*)(std::uint8_t first, std::size_t count);

  [[nodiscard]] tl::expected<Bytes, std::wstring> read(UnitLength unitLength);
  [[nodiscard]] tl::expected<Bytes, std::wstring> readBlock();
  [[nodiscard]] tl::expected<void, std::wstring> expectByte(std::uint8_t expected);
  [[nodiscard]] tl::expected<void, std::wstring> expectAck();
  [[nodiscard]] tl::expected<void, std::wstring> sendHeader(const std::string& name, std::size_t size);
  [[nodiscard]] tl::expected<void, std::wstring> sendNullHeader();
  [[nodiscard]] tl::expected<void, std::wstring> sendClosing();
  [[nodiscard]] tl::expected<void, std::wstring> write(const Bytes& bytes);
  [[nodiscard]] tl::expected<void, std::wstring> writeByte(std::uint8_t byte);
  /// Writes CAN; the write's error text, empty when it was written.
  std::wstring cancel();
  [[nodiscard]] tl::expected<void, std::wstring> closeSession();

  [[nodiscard]] static tl::expected<void, std::wstring> checkBlockCrc(const Bytes& block);
  [[nodiscard]] static tl::expected<void, std::wstring> checkNullHeader(const Bytes& block);

  SerialPort* port;
  const YModemSettings settings;
  /// Bytes the port delivered beyond the unit read last (an ACK and a 'C' that came together);
  /// the next read starts with them.
  Bytes unread;
};

}  // namespace Ondara::LibKelvoController
