/*
 * Runs YModem file transfers over a SerialPort in either direction. All input goes through read,
 * which asks the port for just enough bytes to finish a unit (one byte or one block) and keeps any
 * surplus in unread; readBlock, expectByte and expectAck build on it, while writes go straight to
 * the port. sendFile sends a header, acknowledged data blocks and a closing handshake; receiveFile
 * plays the other side and ends through closeSession.
 */
#include "hal/YModem.h"

#include <algorithm>
#include <boost/crc.hpp>
#include <limits>

#include "hal/McuFunctionCode.h"
#include "hal/McuRequestHelpers.h"
#include "libutils/Text.h"

namespace Ondara::LibKelvoController {

namespace {

using Bytes = YModem::Bytes;

constexpr std::uint8_t SOH = 0x01;
constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t EOT = 0x04;
constexpr std::uint8_t ACK = 0x06;
constexpr std::uint8_t NAK = 0x15;
constexpr std::uint8_t CAN = 0x18;
constexpr std::uint8_t CRC_MODE = 'C';

constexpr std::size_t shortData = 128;
constexpr std::size_t longData = 1024;
// A block is start byte, block number, its complement, data and a two-byte CRC: 3 + 128 + 2 = 133
// bytes for SOH, 3 + 1024 + 2 = 1029 for STX.
constexpr std::size_t shortBlock = 3 + shortData + 2;
constexpr std::size_t longBlock = 3 + longData + 2;
// When receiving, the name's terminating NUL is sought only in the first 64 data bytes and the
// size's in the 16 after it.
constexpr std::size_t maxNameLength = 64;
constexpr std::size_t maxSizeLength = 16;
constexpr std::uint64_t maxAnnouncedSize = 2147483647;

std::size_t oneByte(std::uint8_t, std::size_t count) { return count >= 1 ? 1 : 0; }

// A block is whole at 1029 bytes, at its first byte when that is EOT, or at 133 bytes when it
// starts with SOH.
std::size_t blockLength(std::uint8_t first, std::size_t count) {
  if (first == EOT) return 1;
  // Any start byte other than SOH or EOT is taken as STX, so a stray byte makes read wait for 1029
  // bytes or the time-out.
  const std::size_t length = first == SOH ? shortBlock : longBlock;
  return count >= length ? length : 0;
}

std::size_t dataLength(const Bytes& block) { return block.front() == SOH ? shortData : longData; }

std::uint16_t crcXmodem(const std::uint8_t* data, std::size_t length) {
  // CRC-16 with polynomial 0x1021, initial value 0, no reflection and no final XOR, taken over the
  // data field only.
  boost::crc_optimal<16, 0x1021, 0, 0, false, false> crc;
  crc.process_bytes(data, length);
  return crc.checksum();
}

Bytes makeBlock(std::uint8_t start, std::uint8_t number, const std::uint8_t* data, std::size_t length) {
  // Shorter data is padded with zeros and longer data is cut: 452 bytes in an STX block fill bytes
  // 3 to 454 and the other 572 data bytes stay zero.
  const std::size_t size = start == SOH ? shortData : longData;
  Bytes block(3 + size + 2, 0x00);
  block[0] = start;
  block[1] = number;
  block[2] = static_cast<std::uint8_t>(255 - number);
  std::copy(data, data + std::min(length, size), block.begin() + 3);
  const std::uint16_t crc = crcXmodem(block.data() + 3, size);
  block[3 + size] = static_cast<std::uint8_t>(crc >> 8);
  block[4 + size] = static_cast<std::uint8_t>(crc);
  return block;
}

// File names travel as bytes in any encoding; the error texts show them whatever they hold.
std::wstring byteText(const Bytes& bytes) {
  return LibUtils::toWStringLenient(std::string(bytes.begin(), bytes.end()));
}
std::wstring byteText(const std::string& text) { return LibUtils::toWStringLenient(text); }

std::optional<std::size_t> parseAnnouncedSize(const Bytes& sizeText) {
  std::uint64_t size = 0;
  std::size_t digits = 0;
  for (const std::uint8_t byte : sizeText) {
    // Only the leading digits count: "2500 1234" gives 2500.
    if (byte < '0' || byte > '9') break;
    size = size * 10 + (byte - '0');
    // Checking after each digit keeps the 64-bit value far from overflowing before the next
    // multiply.
    if (size > maxAnnouncedSize) return std::nullopt;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<std::size_t>(size);
}

}  // namespace

YModem::YModem(SerialPort& port, YModemSettings settings) : port(&port), settings(settings) {}

// ---- Reading and writing -------------------------------------------------------------------

tl::expected<Bytes, std::wstring> YModem::read(UnitLength unitLength) {
  // Repeats until unread holds a whole unit; each round asks the port for more bytes, waiting at
  // most readTimeout.
  while (unread.empty() || unitLength(unread.front(), unread.size()) == 0) {
    const std::size_t already = unread.size();
    const std::optional<std::uint8_t> first =
        unread.empty() ? std::nullopt : std::optional<std::uint8_t>(unread.front());
    auto more = executeSynchronously([&](FramePromise promise) {
      port->registerRequest(
          static_cast<std::uint8_t>(McuFunctionCode::any),
          [already, first, unitLength](const Bytes& received) {
            if (!first && received.empty()) return true;
            // The port's bytes are judged as a continuation of unread: 100 held bytes starting
            // with SOH plus 33 received make 133, a whole short block.
            return unitLength(first ? *first : received.front(), already + received.size()) == 0;
          },
          [promise](FrameResult result) { promise->set_value(std::move(result)); }, settings.readTimeout);
    });
    // A time-out or line error ends the read; bytes already in unread stay there.
    if (!more) return tl::make_unexpected(more.error());
    unread.insert(unread.end(), more->begin(), more->end());
  }
  // Only the unit is handed out; bytes past it stay in unread for the next call.
  const auto length = static_cast<std::ptrdiff_t>(unitLength(unread.front(), unread.size()));
  Bytes unit(unread.begin(), unread.begin() + length);
  unread.erase(unread.begin(), unread.begin() + length);
  return unit;
}

tl::expected<Bytes, std::wstring> YModem::readBlock() {
  auto block = read(&blockLength);
  if (!block) return tl::make_unexpected(L"Packet not received: " + block.error());
  // Only 1029-byte blocks are CRC-checked here; an EOT has none, and receiveFile checks 133-byte
  // blocks itself.
  if (block->size() == longBlock && !checkBlockCrc(*block)) {
    return tl::make_unexpected(std::wstring(L"stx checksum where not corresponding"));
  }
  return block;
}

tl::expected<void, std::wstring> YModem::expectByte(std::uint8_t expected) {
  auto byte = read(&oneByte);
  if (!byte) return tl::make_unexpected(byte.error());
  // The byte is consumed even when it is not the one expected; the error shows its value in
  // decimal.
  if (byte->front() != expected) {
    return tl::make_unexpected(L"Another frame than " + std::to_wstring(expected) + L" has been received: " +
                               std::to_wstring(byte->front()));
  }
  return {};
}

tl::expected<void, std::wstring> YModem::expectAck() {
  auto byte = read(&oneByte);
  if (!byte) return tl::make_unexpected(byte.error());
  if (byte->front() != ACK) {
    return tl::make_unexpected(L"Another frame than ack has been received: " + std::to_wstring(byte->front()));
  }
  return {};
}

tl::expected<void, std::wstring> YModem::write(const Bytes& bytes) { return port->write(bytes); }

tl::expected<void, std::wstring> YModem::writeByte(std::uint8_t byte) { return port->write(Bytes{byte}); }

// An empty text on success lets callers append the result to their error message either way.
std::wstring YModem::cancel() {
  auto written = writeByte(CAN);
  return written ? std::wstring() : written.error();
}

// ---- Blocks ----------------------------------------------------------------------------------

tl::expected<void, std::wstring> YModem::checkBlockCrc(const Bytes& block) {
  const std::size_t length = dataLength(block);
  const std::uint16_t computed = crcXmodem(block.data() + 3, length);
  const auto received = static_cast<std::uint16_t>(block[3 + length] << 8 | block[4 + length]);
  if (computed == received) return {};
  return tl::make_unexpected(L"Wrong checksum, computed one is " + std::to_wstring(computed) + L", received one: " +
                             std::to_wstring(received));
}

tl::expected<void, std::wstring> YModem::checkNullHeader(const Bytes& block) {
  // The end-of-batch header is block 0 with complement 0xFF and an all-zero 128-byte data field;
  // its CRC bytes are not compared.
  const bool wellFormed =
      block.size() == shortBlock && block[0] == SOH && block[1] == 0x00 && block[2] == 0xFF &&
      std::all_of(block.begin() + 3, block.begin() + 3 + shortData, [](std::uint8_t byte) { return byte == 0x00; });
  if (!wellFormed) return tl::make_unexpected(std::wstring(L"SOH frame is not well formated"));
  return {};
}

tl::expected<void, std::wstring> YModem::sendHeader(const std::string& name, std::size_t size) {
  // Data field is name, NUL, decimal size: "fw.bin" of 4096 bytes gives 11 bytes, padded to 128 by
  // makeBlock.
  std::string text = name;
  text += '\0';
  text += std::to_string(size);
  // Anything over 128 bytes cannot go in the SOH header block, so nothing is written.
  if (text.size() > shortData) {
    return tl::make_unexpected(L"The file name and size do not fit in the header block: " + byteText(name));
  }
  const Bytes data(text.begin(), text.end());
  if (auto written = write(makeBlock(SOH, 0, data.data(), data.size())); !written) return written;
  // The receiver acknowledges the header, then sends C to ask for the first data block.
  if (auto acknowledged = expectAck(); !acknowledged) return acknowledged;
  return expectByte(CRC_MODE);
}

tl::expected<void, std::wstring> YModem::sendNullHeader() { return write(makeBlock(SOH, 0, nullptr, 0)); }

// ---- Sending ---------------------------------------------------------------------------------

tl::expected<void, std::wstring> YModem::sendFile(const std::string& name, const Bytes& content) {
  if (auto started = expectByte(CRC_MODE); !started) {
    return tl::make_unexpected(L"Couldn't start YModem: " + started.error());
  }
  if (auto header = sendHeader(name, content.size()); !header) {
    return tl::make_unexpected(L"Failed to send first payload: " + header.error());
  }
  // Data blocks are numbered from 1 after header block 0 and wrap from 255 to 0 through the byte
  // type.
  std::uint8_t number = 1;
  // 2500 bytes go out as three blocks carrying 1024, 1024 and 452 bytes; an empty file sends no
  // data block.
  for (std::size_t offset = 0; offset < content.size(); offset += longData, ++number) {
    const std::size_t length = std::min(longData, content.size() - offset);
    if (auto written = write(makeBlock(STX, number, content.data() + offset, length)); !written) {
      return tl::make_unexpected(L"Failed to write payload: " + written.error());
    }
    if (auto acknowledged = expectAck(); !acknowledged) {
      return tl::make_unexpected(L"Didn't received Ack: " + acknowledged.error());
    }
  }
  return sendClosing();
}

tl::expected<void, std::wstring> YModem::sendClosing() {
  const auto endFailure = [](const std::wstring& error) {
    return tl::make_unexpected(L"Couldn't end transmission: " + error);
  };
  // The first EOT must draw a NAK and the second an ACK; the receiver's next C is answered with
  // the null header, which says no file follows.
  if (auto written = writeByte(EOT); !written) return endFailure(written.error());
  if (auto refused = expectByte(NAK); !refused) return refused;
  if (auto written = writeByte(EOT); !written) return endFailure(written.error());
  if (auto acknowledged = expectAck(); !acknowledged) return acknowledged;
  if (auto next = expectByte(CRC_MODE); !next) return next;
  if (auto written = sendNullHeader(); !written) return endFailure(written.error());
  return expectAck();
}

// ---- Receiving -------------------------------------------------------------------------------

tl::expected<Bytes, std::wstring> YModem::receiveFile(const std::string& expectedName) {
  if (!writeByte(CRC_MODE)) return tl::make_unexpected(std::wstring(L"Couldn't send the CRC mode"));

  std::size_t expected = 0;  // the number of the next block, counted without wrapping
  std::size_t announcedSize = 0;
  unsigned unexpectedBlocks = 0;
  Bytes data;
  while (true) {
    auto block = readBlock();
    // Any failed read sends CAN and appends the outcome of that write to the error.
    if (!block) return tl::make_unexpected(block.error() + L", then : " + cancel());

    if (block->front() == EOT) {
      // An EOT ends the file; closeSession completes the handshake before the size is checked.
      if (auto closed = closeSession(); !closed) {
        return tl::make_unexpected(L"Failed to closes Ymodem session: " + closed.error());
      }
      // Zero padding would pass a truncated file off as a whole one.
      if (data.size() < announcedSize) {
        return tl::make_unexpected(L"The file is shorter than announced: " + std::to_wstring(data.size()) +
                                   L" bytes received, " + std::to_wstring(announcedSize) + L" announced");
      }
      // Drops the zero padding of the last block: 3072 bytes received for an announced 2500 become
      // 2500.
      data.resize(announcedSize);
      return data;
    }

    const std::uint8_t number = (*block)[1];
    // Numbers are compared modulo 256 through the byte cast. A block out of sequence or with a
    // wrong complement is refused with NAK so the sender repeats it; more than maxUnexpectedBlocks
    // in a row cancel the transfer.
    if (number != static_cast<std::uint8_t>(expected) || (*block)[2] != static_cast<std::uint8_t>(255 - number)) {
      if (++unexpectedBlocks > settings.maxUnexpectedBlocks) {
        return tl::make_unexpected(L"Too many blocks out of sequence, aborting. Expected: " +
                                   std::to_wstring(expected % 256) + L", then: " + cancel());
      }
      if (!writeByte(NAK)) return tl::make_unexpected(std::wstring(L"Could send the NAK mode"));
      continue;
    }
    unexpectedBlocks = 0;

    const auto dataBegin = block->begin() + 3;
    const auto dataEnd = dataBegin + static_cast<std::ptrdiff_t>(dataLength(*block));
    if (expected == 0) {
      // Without a NUL in the first 64 bytes, the name is those 64 bytes, compared byte for byte
      // with expectedName.
      const auto nameEnd = std::find(dataBegin, std::min(dataEnd, dataBegin + maxNameLength), 0x00);
      const Bytes name(dataBegin, nameEnd);
      if (name != Bytes(expectedName.begin(), expectedName.end())) {
        return tl::make_unexpected(L"Wrong filename, aborting. Received: " + byteText(name) + L", expected: " +
                                   byteText(expectedName) + L", then: " + cancel());
      }
      const auto sizeBegin = std::min(dataEnd, nameEnd + 1);
      const Bytes sizeText(sizeBegin, std::find(sizeBegin, std::min(dataEnd, sizeBegin + maxSizeLength), 0x00));
      const auto size = parseAnnouncedSize(sizeText);
      if (!size) {
        return tl::make_unexpected(L"Wrong file size, aborting. Received: " + byteText(sizeText) + L", then: " +
                                   cancel());
      }
      if (auto crc = checkBlockCrc(*block); !crc) {
        return tl::make_unexpected(L"Wrong CRC, aborting, " + crc.error() + L", then: " + cancel());
      }
      announcedSize = *size;
      if (!writeByte(ACK)) return tl::make_unexpected(std::wstring(L"Could not send the ACK"));
      if (!writeByte(CRC_MODE)) return tl::make_unexpected(std::wstring(L"Could not send CRC"));
    } else {
      // A 1029-byte block's CRC was compared when it was read; a 128-byte one's is compared here.
      if (block->front() == SOH) {
        if (auto crc = checkBlockCrc(*block); !crc) {
          return tl::make_unexpected(L"Wrong CRC, aborting, " + crc.error() + L", then: " + cancel());
        }
      }
      // The whole data field is kept, padding included; the EOT branch trims it to the announced
      // size.
      data.insert(data.end(), dataBegin, dataEnd);
      if (!writeByte(ACK)) return tl::make_unexpected(std::wstring(L"Could send the ACK"));
    }
    ++expected;
  }
}

tl::expected<void, std::wstring> YModem::closeSession() {
  // Mirrors sendClosing: NAK the first EOT, acknowledge the second, send C for a next file, then
  // accept only the null header, which ends the batch.
  if (auto written = writeByte(NAK); !written) return written;
  if (auto end = expectByte(EOT); !end) return end;
  if (auto written = writeByte(ACK); !written) return written;
  if (auto written = writeByte(CRC_MODE); !written) return written;
  auto block = readBlock();
  if (!block) return tl::make_unexpected(block.error());
  if (auto empty = checkNullHeader(*block); !empty) return empty;
  return writeByte(ACK);
}

}  // namespace Ondara::LibKelvoController
