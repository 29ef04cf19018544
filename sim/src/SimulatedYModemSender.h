#pragma once

#include <string>

#include "SimulatedTransfer.h"

namespace Ondara::Sim {

/// A simulated board sending one file by YModem: it waits for the driver's 'C', sends the header,
/// the data blocks and the closing sequence, and resends a block the driver refuses.
class SimulatedYModemSender : public SimulatedTransfer {
 public:
  SimulatedYModemSender(TransferLine& line, std::vector<TransferFault> faults, std::string name,
                        std::vector<std::uint8_t> content);

 protected:
  void onByte(std::uint8_t byte) override;

 private:
  enum class State { start, headerAck, dataStart, blockAck, firstEotNak, secondEotAck, closingStart, closingAck };

  void sendHeader();
  /// The current data block, or the first EOT after the last one.
  void sendCurrent();
  std::size_t blockCount() const;

  const std::string name;
  const std::vector<std::uint8_t> content;
  State state = State::start;
  std::size_t current = 1;  // the data block being sent, counted from 1
  std::size_t sent = 0;     // data blocks sent, repeats included
  bool repeating = false;   // an acknowledged block has been sent again on purpose
};

}  // namespace Ondara::Sim
