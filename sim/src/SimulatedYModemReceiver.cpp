/*
 * Receives one file from the driver's YModem sender. onByte assembles blocks byte by byte, and
 * onBlock checks each one. Before the header has come, onBlock hands the block to onHeader; after
 * it, onBlock appends data blocks. onEot counts the closing EOTs, and after the second one onBlock
 * only waits for the block 0 that closes the batch.
 */
#include "SimulatedYModemReceiver.h"

#include <algorithm>

#include "YModemBlocks.h"

namespace Ondara::Sim {

using namespace YModemBlocks;
using Kind = TransferFault::Kind;

SimulatedYModemReceiver::SimulatedYModemReceiver(TransferLine& line, std::vector<TransferFault> faults)
    : SimulatedTransfer(line, std::move(faults)) {}

void SimulatedYModemReceiver::begin() {
  if (fault(Kind::noStart)) return;
  const TransferFault* other = fault(Kind::startWith);
  line.sendBytes({other ? other->byte : crcRequest});
}

void SimulatedYModemReceiver::onByte(std::uint8_t byte) {
  if (pending.empty()) {
    if (byte == can) {
      end();
      return;
    }
    if (byte == eot) {
      onEot();
      return;
    }
    // Anything but the start of a block is line noise here.
    if (dataLength(byte) == 0) return;
  }
  pending.push_back(byte);
  // A block is start byte, number, complement, data and two CRC bytes: 133 bytes after SOH, 1029
  // after STX.
  if (pending.size() == dataLength(pending.front()) + 5) onBlock();
}

void SimulatedYModemReceiver::onBlock() {
  std::vector<std::uint8_t> bytes;
  bytes.swap(pending);
  const std::uint8_t number = bytes[1];
  if (static_cast<std::uint8_t>(~number) != bytes[2] || !crcMatches(bytes)) {
    line.sendBytes({nak});
    return;
  }
  if (eots == 2) {
    // The closing block ends the batch.
    if (number == 0) {
      line.sendBytes({ack});
      // The last block was zero-padded, so the data is cut to the announced size. For example,
      // 2500 bytes sent in three 1024-byte blocks arrive as 3072 and are cut to 2500. A header
      // with no digits announced 0, which leaves the file empty.
      data.resize(std::min(data.size(), announcedSize));
      received = File{name, data};
      end();
    }
    return;
  }
  // Numbers are compared modulo 256, with the header as 0. For example, when 3 is expected, a
  // repeated 2 is acknowledged again and a 5 is refused; a repeated header is acknowledged while 1
  // is expected.
  if (number != static_cast<std::uint8_t>(expected)) {
    // A block sent again after its acknowledgement got lost is acknowledged again.
    line.sendBytes({expected > 0 && static_cast<std::uint8_t>(expected - 1) == number ? ack : nak});
    return;
  }
  if (!headerReceived) {
    onHeader(bytes);
    return;
  }
  const std::size_t blockNumber = expected;
  // Only one data block is ever refused on purpose: once refusedBlock is set, later nakBlock
  // faults no longer apply, and the resent block is accepted.
  if (!refusedBlock && fault(Kind::nakBlock, blockNumber)) {
    refusedBlock = true;
    line.sendBytes({nak});
    return;
  }
  data.insert(data.end(), bytes.begin() + 3, bytes.begin() + 3 + static_cast<std::ptrdiff_t>(dataLength(bytes[0])));
  ++expected;
  line.sendBytes({ack});
  reach(TransferPoint::dataBlock, blockNumber);
}

void SimulatedYModemReceiver::onHeader(const std::vector<std::uint8_t>& bytes) {
  if (fault(Kind::nakHeader)) {
    line.sendBytes({nak});
    return;
  }
  const auto dataBegin = bytes.begin() + 3;
  const auto dataEnd = dataBegin + static_cast<std::ptrdiff_t>(dataLength(bytes[0]));
  const auto nameEnd = std::find(dataBegin, dataEnd, 0x00);
  name.assign(dataBegin, nameEnd);
  announcedSize = 0;
  // The size is the run of digits after the name's NUL; for example "42 ..." gives 42. Without a
  // NUL the whole field is the name and the size stays 0.
  for (auto digit = nameEnd == dataEnd ? dataEnd : nameEnd + 1; digit != dataEnd && *digit >= '0' && *digit <= '9';
       ++digit) {
    announcedSize = announcedSize * 10 + static_cast<std::size_t>(*digit - '0');
  }
  headerReceived = true;
  expected = 1;
  if (fault(Kind::noCAfterHeader)) {
    line.sendBytes({ack});
  } else {
    sendAckAndRequest();
  }
  reach(TransferPoint::header);
}

void SimulatedYModemReceiver::onEot() {
  ++eots;
  // The first EOT is refused unless a fault says otherwise. The second gets ACK and 'C', asking
  // for the closing block. Any later EOT gets no reply.
  if (eots == 1) {
    line.sendBytes({fault(Kind::ackFirstEot) ? ack : nak});
    reach(TransferPoint::firstEot);
  } else if (eots == 2) {
    sendAckAndRequest();
    reach(TransferPoint::secondEot);
  }
}

}  // namespace Ondara::Sim
