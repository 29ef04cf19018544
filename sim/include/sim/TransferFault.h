#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Ondara::Sim {

/// A moment of a simulated board's file transfer, where a hang-up or silence can strike.
enum class TransferPoint {
  commandReply,  // the reply to the command that announced the transfer has gone out
  header,        // sending: the header block has gone out; receiving: the header has been acknowledged
  headerAck,     // sending: the driver's acknowledgement of the header has arrived
  dataBlock,     // sending: data block `block` (counting repeats) has gone out; receiving: it was acknowledged
  firstEot,      // sending: the first EOT has gone out; receiving: it has been refused
  secondEot,     // sending: the second EOT has gone out; receiving: it has been acknowledged
};

/// What goes wrong with a simulated board's YModem transfer. The kinds before `hangUp` apply to
/// the board sending a file, those after `goSilent` to the board receiving one.
struct TransferFault {
  enum class Kind {
    // Either direction.
    hangUp,    // at `point` the board hangs the line up, once the driver has read what was sent
    goSilent,  // from `point` on the board ignores the driver until the transfer is abandoned
    // The board sends.
    wrongFileName,      // the header names `text`
    sizeText,           // the header's size text is `text`
    announceMore,       // the header announces `count` bytes more than are sent
    badHeaderCrc,       // the header's CRC is wrong
    badBlockCrc,        // data block `block` carries a wrong CRC
    repeatBlock,        // data block `block` is sent again after its acknowledgement
    wrongBlockForever,  // every data block carries the number before its own
    shortBlocks,        // data blocks of 128 bytes (SOH) instead of 1024
    noClosingBlock,     // nothing answers the driver's request for the closing block
    badClosingBlock,    // the closing block's data is not all zero
    // The board receives.
    noStart,          // the board never asks for the file
    startWith,        // the board asks with `byte` instead of 'C'
    nakHeader,        // the header is answered with NAK
    noCAfterHeader,   // the header is acknowledged without the 'C' that asks for the data
    nakBlock,         // data block `block` is answered with NAK
    ackFirstEot,      // the first EOT is acknowledged instead of refused
    separateAckAndC,  // ACK and 'C' go out as two writes, `gap` apart (else in one write)
  };

  Kind kind = Kind::hangUp;
  TransferPoint point = TransferPoint::commandReply;
  /// The data block concerned, counted from 1.
  std::size_t block = 1;
  std::string text;
  std::size_t count = 0;
  std::uint8_t byte = 0;
  std::chrono::milliseconds gap{0};

  static TransferFault at(Kind kind, TransferPoint point, std::size_t block = 1) {
    TransferFault fault = of(kind);
    fault.point = point;
    fault.block = block;
    return fault;
  }
  static TransferFault of(Kind kind, std::size_t block = 1) {
    TransferFault fault;
    fault.kind = kind;
    fault.block = block;
    return fault;
  }
  static TransferFault withText(Kind kind, std::string text) {
    TransferFault fault = of(kind);
    fault.text = std::move(text);
    return fault;
  }
};

}  // namespace Ondara::Sim
