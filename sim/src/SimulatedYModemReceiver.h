#pragma once

#include <optional>
#include <string>

#include "SimulatedTransfer.h"

namespace Ondara::Sim {

/// A simulated board receiving one file by YModem: it asks with 'C', acknowledges the header and
/// each data block, refuses a block whose CRC or number is wrong, and keeps the file once the
/// closing block has come.
class SimulatedYModemReceiver : public SimulatedTransfer {
 public:
  struct File {
    std::string name;
    std::vector<std::uint8_t> content;
  };

  SimulatedYModemReceiver(TransferLine& line, std::vector<TransferFault> faults);

  /// Asks the driver for the file.
  void begin();
  /// The file, once the transfer has been closed properly.
  const std::optional<File>& file() const { return received; }

 protected:
  void onByte(std::uint8_t byte) override;

 private:
  void onBlock();
  void onHeader(const std::vector<std::uint8_t>& bytes);
  void onEot();

  std::vector<std::uint8_t> pending;  // the block being assembled
  std::size_t expected = 0;           // the number of the next block, counted from the header
  bool headerReceived = false;
  unsigned eots = 0;
  std::string name;
  std::size_t announcedSize = 0;
  std::vector<std::uint8_t> data;
  bool refusedBlock = false;  // a data block has been refused on purpose
  std::optional<File> received;
};

}  // namespace Ondara::Sim
