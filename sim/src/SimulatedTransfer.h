#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/TransferFault.h"
#include "sim/TransferLine.h"

namespace Ondara::Sim {

/// One YModem transfer of a simulated board, fed the driver's bytes one by one on the board
/// thread. It ends when it is done, cancelled or hung up; a silent one swallows bytes until its
/// board abandons it.
class SimulatedTransfer {
 public:
  virtual ~SimulatedTransfer() = default;
  SimulatedTransfer(const SimulatedTransfer&) = delete;
  SimulatedTransfer& operator=(const SimulatedTransfer&) = delete;

  void receive(std::uint8_t byte);
  bool running() const { return !ended; }
  /// The command that announced the transfer has been answered.
  void reachCommandReply() { reach(TransferPoint::commandReply); }

 protected:
  SimulatedTransfer(TransferLine& line, std::vector<TransferFault> faults);

  virtual void onByte(std::uint8_t byte) = 0;

  /// The first fault of this kind (for this data block, when given).
  const TransferFault* fault(TransferFault::Kind kind) const;
  const TransferFault* fault(TransferFault::Kind kind, std::size_t block) const;
  /// Applies a hang-up or silence set for this point; false when the transfer stops here.
  bool reach(TransferPoint point, std::size_t block = 0);
  void end() { ended = true; }
  /// ACK and 'C' in one write, or apart when a fault says so.
  void sendAckAndRequest();

  TransferLine& line;

 private:
  std::vector<TransferFault> faults;
  bool ended = false;
  bool silent = false;
};

}  // namespace Ondara::Sim
