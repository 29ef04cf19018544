/*
 * Base of the simulated YModem transfers. receive passes each byte to the subclass's onByte until
 * the transfer has ended or gone silent. The subclass looks up faults in the list to change its
 * replies, and calls reach at each protocol point, where a hang-up or silence fault stops it. Both
 * stops are final, since nothing here clears ended or silent.
 */
#include "SimulatedTransfer.h"

#include "YModemBlocks.h"

namespace Ondara::Sim {

using Kind = TransferFault::Kind;

SimulatedTransfer::SimulatedTransfer(TransferLine& line, std::vector<TransferFault> faults)
    : line(line), faults(std::move(faults)) {}

void SimulatedTransfer::receive(std::uint8_t byte) {
  // A silent transfer still counts as running; it only drops what it is sent.
  if (ended || silent) return;
  onByte(byte);
}

const TransferFault* SimulatedTransfer::fault(Kind kind) const {
  for (const TransferFault& candidate : faults) {
    if (candidate.kind == kind) return &candidate;
  }
  return nullptr;
}

const TransferFault* SimulatedTransfer::fault(Kind kind, std::size_t block) const {
  for (const TransferFault& candidate : faults) {
    if (candidate.kind == kind && candidate.block == block) return &candidate;
  }
  return nullptr;
}

bool SimulatedTransfer::reach(TransferPoint point, std::size_t block) {
  for (const TransferFault& candidate : faults) {
    // The block is compared only at data-block points, so a fault for any other point matches
    // whatever block is passed. Faults of other kinds at this point are passed over.
    if (candidate.point != point || (point == TransferPoint::dataBlock && candidate.block != block)) continue;
    if (candidate.kind == Kind::hangUp) {
      line.hangUp();
      ended = true;
      return false;
    }
    if (candidate.kind == Kind::goSilent) {
      silent = true;
      return false;
    }
  }
  return true;
}

void SimulatedTransfer::sendAckAndRequest() {
  if (const TransferFault* apart = fault(Kind::separateAckAndC)) {
    line.sendBytes({YModemBlocks::ack});
    line.sendBytes({YModemBlocks::crcRequest}, apart->gap);
  } else {
    line.sendBytes({YModemBlocks::ack, YModemBlocks::crcRequest});
  }
}

}  // namespace Ondara::Sim
