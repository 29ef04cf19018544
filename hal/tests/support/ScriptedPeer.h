#pragma once

#include "hal/SerialPort.h"
#include "sim/PseudoTerminal.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Ondara::TestSupport {

/// The far end of a serial line under a test's direct control: the test writes exactly the bytes
/// a board would send and reads what the driver wrote.
class ScriptedPeer {
 public:
  ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  const std::string& path() const { return terminal->slavePath(); }
  void send(const std::vector<std::uint8_t>& bytes);
  /// Reads until count bytes have come or the time is up; returns what came.
  std::vector<std::uint8_t> receive(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void hangUp() { terminal->close(); }
  /// Waits (bounded) until the port has taken in every byte sent so far; true when it has.
  /// The port must have been opened on this line before the first byte was sent.
  [[nodiscard]] bool waitUntilTakenIn(const LibKelvoController::SerialPort& port) const;

 private:
  std::unique_ptr<Sim::PseudoTerminal> terminal;
  std::vector<std::uint8_t> pending;
  std::uint64_t sent = 0;
};

}  // namespace Ondara::TestSupport
