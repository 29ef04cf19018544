#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace Ondara::Sim {

/// What a simulated board's file transfer needs of its board. Called on the board thread with the
/// board's lock held.
class TransferLine {
 public:
  virtual void sendBytes(std::vector<std::uint8_t> bytes, std::chrono::milliseconds delay = {}) = 0;
  /// Hangs the line up once the driver has read what was sent.
  virtual void hangUp() = 0;

 protected:
  ~TransferLine() = default;
};

}  // namespace Ondara::Sim
