/*
 * Sends one file to the driver as a YModem sender. onByte is a state machine driven by each reply
 * byte, and a CAN byte ends it in any state. sendHeader and sendCurrent write the blocks and set
 * the next state. Faults in the list change the name, size text, CRCs, block numbers and closing
 * sequence.
 */
#include "SimulatedYModemSender.h"

#include "YModemBlocks.h"

namespace Ondara::Sim {

using namespace YModemBlocks;
using Kind = TransferFault::Kind;
using Bytes = std::vector<std::uint8_t>;

namespace {

// XORing the low CRC byte with a non-zero mask makes crcMatches fail at the receiving end.
void spoilCrc(Bytes& bytes) { bytes.back() ^= 0x5A; }

}  // namespace

SimulatedYModemSender::SimulatedYModemSender(TransferLine& line, std::vector<TransferFault> faults, std::string name,
                                             Bytes content)
    : SimulatedTransfer(line, std::move(faults)), name(std::move(name)), content(std::move(content)) {}

std::size_t SimulatedYModemSender::blockCount() const {
  const std::size_t size = fault(Kind::shortBlocks) ? shortData : longData;
  // Rounded up: 2500 bytes in 1024-byte blocks make 3, and an empty file makes 0.
  return (content.size() + size - 1) / size;
}

void SimulatedYModemSender::onByte(std::uint8_t byte) {
  if (byte == can) {
    end();
    return;
  }
  switch (state) {
    case State::start:
      if (byte == crcRequest) sendHeader();
      break;
    case State::headerAck:
      if (byte == ack) {
        state = State::dataStart;
        reach(TransferPoint::headerAck);
      } else if (byte == nak) {
        sendHeader();
      }
      break;
    case State::dataStart:
      if (byte == crcRequest) sendCurrent();
      break;
    case State::blockAck:
      // With repeatBlock set for this block, its ACK is answered by sending the block once more.
      // The reply to that copy, ACK or NAK alike, then moves on to the next block.
      if (byte == ack && !repeating && fault(Kind::repeatBlock, current)) {
        repeating = true;
        sendCurrent();
      } else if (byte == ack || (byte == nak && repeating)) {
        repeating = false;
        ++current;
        sendCurrent();
      } else if (byte == nak) {
        sendCurrent();
      }
      break;
    case State::firstEotNak:
      if (byte == nak) {
        line.sendBytes({eot});
        state = State::secondEotAck;
        reach(TransferPoint::secondEot);
      }
      break;
    case State::secondEotAck:
      if (byte == ack) state = State::closingStart;
      break;
    case State::closingStart:
      // Once the second EOT is acknowledged, the driver's 'C' asks for block 0 with all-zero data,
      // which closes the batch.
      if (byte != crcRequest) break;
      if (fault(Kind::noClosingBlock)) {
        end();
        break;
      }
      line.sendBytes(block(soh, 0, fault(Kind::badClosingBlock) ? Bytes{'x'} : Bytes{}));
      state = State::closingAck;
      break;
    case State::closingAck:
      if (byte == ack) end();
      break;
  }
}

void SimulatedYModemSender::sendHeader() {
  const TransferFault* otherName = fault(Kind::wrongFileName);
  const TransferFault* sizeText = fault(Kind::sizeText);
  const TransferFault* more = fault(Kind::announceMore);
  // The size text is a fault's text as given, or the content size plus announceMore's count; for
  // example, 3000 bytes with count 10 announce "3010".
  const std::string announced = sizeText ? sizeText->text : std::to_string(content.size() + (more ? more->count : 0));
  Bytes data;
  for (const char c : otherName ? otherName->text : name) data.push_back(static_cast<std::uint8_t>(c));
  data.push_back(0x00);
  for (const char c : announced) data.push_back(static_cast<std::uint8_t>(c));
  Bytes header = block(soh, 0, data);
  // The fault is checked on every send, so each resent header is spoiled too.
  if (fault(Kind::badHeaderCrc)) spoilCrc(header);
  line.sendBytes(std::move(header));
  state = State::headerAck;
  reach(TransferPoint::header);
}

void SimulatedYModemSender::sendCurrent() {
  // current runs from 1 to blockCount, and one past that sends the first EOT instead, so an empty
  // file goes straight to EOT.
  if (current > blockCount()) {
    line.sendBytes({eot});
    state = State::firstEotNak;
    reach(TransferPoint::firstEot);
    return;
  }
  const bool isShort = fault(Kind::shortBlocks) != nullptr;
  const std::size_t size = isShort ? shortData : longData;
  // For example, block 3 of 1024-byte blocks starts at offset 2048 and, for a 2500-byte file,
  // holds 452 bytes that block() pads with zeros.
  const std::size_t offset = (current - 1) * size;
  const Bytes data(content.begin() + static_cast<std::ptrdiff_t>(offset),
                   content.begin() + static_cast<std::ptrdiff_t>(std::min(content.size(), offset + size)));
  const std::size_t number = fault(Kind::wrongBlockForever) ? current - 1 : current;
  Bytes bytes = block(isShort ? soh : stx, static_cast<std::uint8_t>(number % 256), data);
  // badBlockCrc is keyed by the block index, but reach is keyed by sent, which counts resends and
  // repeats. For example, when block 2 is resent once, the resend makes sent 3.
  if (fault(Kind::badBlockCrc, current)) spoilCrc(bytes);
  line.sendBytes(std::move(bytes));
  state = State::blockAck;
  ++sent;
  reach(TransferPoint::dataBlock, sent);
}

}  // namespace Ondara::Sim
